#pragma once

#include "platform/UdpEndpoint.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace corvella {

class TSocketPort;

// The chat's endpoint over the operating system's sockets: one IPv4 UDP
// socket, broadcast on, bound without address sharing so that a second
// copy on the same machine fails to bind. The read handler runs on the
// listener thread, once per burst of datagrams that arrived together;
// datagrams longer than BufferSize are dropped.
class TSocketUdpEndpoint final : public IUdpEndpoint
{
public:
    // device: see TSocketPort::Open.
    explicit TSocketUdpEndpoint(std::uint16_t port = 8290, int bufferSize = 1024,
                                std::string device = {});
    ~TSocketUdpEndpoint() override;   // deactivates
    TSocketUdpEndpoint(const TSocketUdpEndpoint &) = delete;
    TSocketUdpEndpoint &operator=(const TSocketUdpEndpoint &) = delete;

    void SetReadHandler(TReadHandler handler) override;
    // Paced by TReadPacer with kPacingGap.
    void SetPacedReadHandler(TPacedReadHandler handler) override;
    // On Linux, a socket filter drops them in the kernel.
    void IgnoreExactly(std::string bytes) override;
    void IgnoreFrom(const std::string &address) override;
    // A no-op while active.
    void Activate() override;
    // Joins the listener: a handler waiting in a hand-over to the calling
    // thread must have been abandoned first. From inside the handler it
    // only stops the listener; a later call (or the destructor) joins it.
    void Deactivate() override;
    void Broadcast(const std::string &bytes, std::uint16_t port) override;
    void BroadcastEach(const std::vector<std::string> &datagrams, std::uint16_t port) override;
    std::string LocalHostName() const override;
    int BufferSize() const override { return m_bufferSize; }
    std::uint16_t DefaultPort() const override { return m_port; }

private:
    void Listen(TSocketPort &socket);
    bool Deliver(const std::vector<TDatagram> &burst);

    static constexpr int kMaxBurst = 64;

public:
    // How long a paced listener waits at most between two reads: a chat
    // line that arrives behind fast presence waits up to this long.
    static constexpr std::chrono::microseconds kPacingGap{15'000};

private:

    const std::uint16_t m_port;
    const int m_bufferSize;
    const std::string m_device;

    std::mutex m_lifecycleMutex;   // serialises Activate and Deactivate
    std::thread m_listener;
    std::atomic<std::thread::id> m_listenerId{std::thread::id()};

    std::mutex m_mutex;            // the handler and the stop flag
    // m_socket is replaced under both mutexes and read under either: a send,
    // whose own datagram wakes the listener at once, never holds it up.
    std::mutex m_sendMutex;
    // Shared, so that a delivery copies a pointer, not the function.
    std::shared_ptr<const TPacedReadHandler> m_handler;
    std::unique_ptr<TSocketPort> m_socket;
    bool m_stop = false;
    // Under m_lifecycleMutex.
    std::string m_ignored;
    std::string m_ignoredSource;
};

} // namespace corvella
