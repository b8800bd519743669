#pragma once

#include "platform/UdpEndpoint.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvella {

// The operating system's side of TSocketUdpEndpoint: one socket and a way
// to wake the thread that waits on it. One implementation file per
// platform. Not thread-safe except where noted.
class TSocketPort final
{
public:
    enum class TWait { Readable, Woken, Retry, Fatal };
    enum class TReceive { Datagram, Retry, Dropped, Transient, Fatal };
    // Drained: nothing more had arrived (as far as one can tell without
    // asking once more); Full: max taken, more may wait; Woken: Wake was
    // called (and nothing taken).
    enum class TBurst { Drained, Full, Woken, Fatal };

    // Asked for at Open: about 2 000 short datagrams, some 30 ms of a flood.
    static constexpr int kReceiveBufferBytes = 1024 * 1024;

    TSocketPort();
    ~TSocketPort();   // closes
    TSocketPort(const TSocketPort &) = delete;
    TSocketPort &operator=(const TSocketPort &) = delete;

    // socket, broadcast on, bind 0.0.0.0:port; throws EPlatformError.
    // With a device (Linux), the socket takes and sends datagrams on that
    // network interface alone.
    void Open(std::uint16_t port, const std::string &device = {});
    // After Open: datagrams equal to bytes are dropped by the system before
    // they wake a waiting thread, where it can (Linux, short bytes); elsewhere
    // nothing changes. Best effort: nothing is thrown.
    void IgnoreExactly(const std::string &bytes);
    // After Open, as IgnoreExactly: datagrams sent from this dotted IPv4
    // address are dropped, where the system can. Both may be set.
    void IgnoreFrom(const std::string &address);
    // One datagram to 255.255.255.255:port; throws EPlatformError.
    void SendBroadcast(const std::string &bytes, std::uint16_t port);
    // Each of them, in order, in as few system calls as the system allows
    // (sendmmsg on Linux); throws EPlatformError at the first that fails,
    // the ones before it sent.
    void SendBroadcasts(const std::vector<std::string> &datagrams, std::uint16_t port);
    // Blocks, without a timeout, until a datagram waits or Wake is called.
    TWait Wait();
    // Sleeps for up to the given time; returns early, false, once Wake has
    // been called. What arrives meanwhile waits in the socket's buffer.
    bool Pause(std::chrono::microseconds time);
    // Any thread: the waiting thread returns, and so does every later wait
    // (on Linux the socket stops receiving: Wake is for stopping).
    void Wake();
    // Reads one datagram into data (resized to its length). A datagram
    // longer than capacity comes back as Dropped, never cut.
    TReceive Receive(std::size_t capacity, std::string &data, std::string &peerAddress);
    // Appends what has already arrived, up to max datagrams, to burst, in
    // as few system calls as the system allows (recvmmsg on Linux, which
    // also tells that the socket is empty without a call that fails with
    // EAGAIN). Longer datagrams than capacity are dropped, never cut.
    TBurst ReceiveBurst(std::size_t capacity, std::size_t max, std::vector<TDatagram> &burst);
    // Wait, then ReceiveBurst: on Linux one blocking recvmmsg, so that a
    // datagram arriving alone costs the listener one system call.
    TBurst WaitForBurst(std::size_t capacity, std::size_t max, std::vector<TDatagram> &burst);

    static std::string HostName();

private:
    // One Receive after another, and Wait before ReceiveBurst, where the
    // system has nothing better.
    TBurst ReceiveEach(std::size_t capacity, std::size_t max, std::vector<TDatagram> &burst);
    TBurst WaitThenReceive(std::size_t capacity, std::size_t max, std::vector<TDatagram> &burst);

    struct TNative;
#ifdef __linux__
    void AttachFilter();
    static TBurst ReceiveMany(TNative &native, std::size_t capacity, std::size_t max,
                              std::vector<TDatagram> &burst, bool wait);
#endif
    std::unique_ptr<TNative> m_native;
};

} // namespace corvella
