#pragma once

// Fake system services: a test can deliver a datagram "from" any address,
// read every broadcast and move the clock.

#include "platform/SettingsStore.h"
#include "platform/TickSource.h"
#include "platform/UdpEndpoint.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvella::testing {

class TFakeEndpoint final : public IUdpEndpoint
{
public:
    struct TSent
    {
        std::string Bytes;
        std::uint16_t Port = 0;
        std::thread::id Thread;
    };

    void SetReadHandler(TReadHandler handler) override;
    void IgnoreExactly(std::string bytes) override { Ignored = std::move(bytes); }
    void Activate() override;
    void Deactivate() override;
    void Broadcast(const std::string &bytes, std::uint16_t port) override;
    // Recorded as Broadcast records each; counted in BroadcastEachCalls.
    void BroadcastEach(const std::vector<std::string> &datagrams, std::uint16_t port) override;
    void IgnoreFrom(const std::string &address) override { IgnoredSource = address; }
    std::string LocalHostName() const override { return HostName; }
    int BufferSize() const override { return 1024; }
    std::uint16_t DefaultPort() const override { return 8290; }

    // Hands a datagram to the window's handler on the calling thread, as the
    // real endpoint's listener does (a burst of one).
    void Deliver(const std::string &data, const std::string &peerAddress);
    // Datagrams that arrived together, in one call.
    void DeliverBurst(const std::vector<TDatagram> &burst);

    std::vector<TSent> Sent() const;
    std::size_t SentCount() const;
    // The bytes of the last broadcast; empty when there was none.
    std::string LastSent() const;
    // The unpacked frame texts of every broadcast, in order.
    std::vector<std::string> SentFrames() const;
    void ClearSent();

    std::string HostName = "PC7";
    std::string Ignored;   // what IgnoreExactly was given
    std::string IgnoredSource;   // what IgnoreFrom was given
    std::atomic<int> BroadcastEachCalls{0};
    std::atomic<bool> FailActivate{false};
    std::atomic<bool> PortTaken{false};   // with FailActivate: another copy holds the port
    std::atomic<bool> FailBroadcast{false};
    std::atomic<int> ActivateCalls{0};
    std::atomic<int> DeactivateCalls{0};
    std::atomic<bool> Active{false};

private:
    mutable std::mutex m_mutex;
    std::vector<TSent> m_sent;
    // Shared as the real endpoint's is: a delivery copies a pointer.
    std::shared_ptr<const TReadHandler> m_handler;
};

class TFakeTick final : public ITickSource
{
public:
    std::uint32_t Now() const override { return Ticks.load(); }
    void Advance(std::uint32_t ms) { Ticks += ms; }
    std::atomic<std::uint32_t> Ticks{100000};
};

class TFakeSettings final : public ISettingsStore
{
public:
    bool OpenKey() override;
    std::int32_t ReadInteger(const std::string &name) override;
    void WriteInteger(const std::string &name, std::int32_t value) override;
    void CloseKey() override;

    // Values as stored text: a value that is not an integer reads as an error.
    std::map<std::string, std::string> Values;
    bool KeyExists = false;
    bool ReadOnly = false;              // OpenKey fails
    std::optional<std::string> FailWriteOf; // WriteInteger of this name throws
    std::vector<std::string> WriteOrder;    // names, in the order written
    int OpenCalls = 0;
    int CloseCalls = 0;
    bool Open = false;
};

} // namespace corvella::testing
