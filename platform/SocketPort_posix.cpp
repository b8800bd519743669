#include "platform/SocketPort.h"

#include "platform/PlatformError.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/filter.h>
#endif

namespace corvella {

namespace {

std::string Describe(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

void CloseQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Neither the socket nor the pipe may leak into a program the shell
// starts (the manual's browser would keep the port bound).
bool SetCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool SetNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// What a failed receive means for the listener.
TSocketPort::TReceive ReceiveError(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
        return TSocketPort::TReceive::Retry;
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case ENOBUFS:
    case ENOMEM:
    case ETIMEDOUT:
    case EPROTO:
        return TSocketPort::TReceive::Transient;
    default:
        return TSocketPort::TReceive::Fatal;
    }
}

// The sender's dotted address; false for anything but IPv4. Written by
// hand: inet_ntop goes through sprintf, a good part of a datagram's cost.
bool PeerText(const sockaddr_in &from, socklen_t length, std::string &peerAddress)
{
    if (length < sizeof from || from.sin_family != AF_INET)
        return false;
    const auto *octets = reinterpret_cast<const unsigned char *>(&from.sin_addr.s_addr);
    char text[INET_ADDRSTRLEN];
    char *out = text;
    for (int i = 0; i < 4; ++i) {
        unsigned value = octets[i];
        if (i > 0)
            *out++ = '.';
        if (value >= 100) {
            *out++ = static_cast<char>('0' + value / 100);
            value %= 100;
            *out++ = static_cast<char>('0' + value / 10);
        } else if (value >= 10) {
            *out++ = static_cast<char>('0' + value / 10);
        }
        *out++ = static_cast<char>('0' + value % 10);
    }
    peerAddress.assign(text, static_cast<std::size_t>(out - text));
    return true;
}

} // namespace

struct TSocketPort::TNative
{
    int Socket = -1;
    int WakeRead = -1;
    int WakeWrite = -1;
#ifdef __linux__
    // recvmmsg's slots, kept from one burst to the next.
    static constexpr std::size_t kSlots = 16;
    // Not cleared: only the slots that datagrams fill are ever touched.
    std::unique_ptr<char[]> Buffers;
    std::size_t Capacity = 0;
    mmsghdr Messages[kSlots] = {};
    iovec Parts[kSlots] = {};
    sockaddr_in From[kSlots] = {};
    // What the socket filter drops.
    std::string IgnoredBytes;
    std::optional<std::uint32_t> IgnoredSource;
#endif
};

TSocketPort::TSocketPort() : m_native(std::make_unique<TNative>())
{
}

TSocketPort::~TSocketPort()
{
    CloseQuietly(m_native->Socket);
    CloseQuietly(m_native->WakeRead);
    CloseQuietly(m_native->WakeWrite);
}

void TSocketPort::Open(std::uint16_t port, const std::string &device)
{
    TNative &n = *m_native;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw EPlatformError(Describe("cannot create the listener's wake-up pipe", errno));
    n.WakeRead = pipeEnds[0];
    n.WakeWrite = pipeEnds[1];
    if (!SetCloseOnExec(n.WakeRead) || !SetCloseOnExec(n.WakeWrite)
        || !SetNonBlocking(n.WakeRead) || !SetNonBlocking(n.WakeWrite))
        throw EPlatformError(Describe("cannot set up the listener's wake-up pipe", errno));

    n.Socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (n.Socket < 0)
        throw EPlatformError(Describe("cannot create a UDP socket", errno));
    if (!SetCloseOnExec(n.Socket))
        throw EPlatformError(Describe("cannot set up the UDP socket", errno));
    const int on = 1;
    if (::setsockopt(n.Socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        throw EPlatformError(Describe("cannot allow broadcasts on the UDP socket", errno));
    // A larger receive buffer rides out the moments the listener is not
    // scheduled; the system may grant less (its maximum), which is no error.
    const int receiveBuffer = kReceiveBufferBytes;
    ::setsockopt(n.Socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
#ifdef __linux__
    // Needs no privilege on an unbound socket (Linux 5.7 and later).
    if (!device.empty() && ::setsockopt(n.Socket, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                                        static_cast<socklen_t>(device.size())) != 0)
        throw EPlatformError(Describe(("cannot keep the UDP socket to " + device).c_str(), errno));
#else
    if (!device.empty())
        throw EPlatformError("cannot keep the UDP socket to one network interface here");
#endif
    // Deliberately no SO_REUSEADDR / SO_REUSEPORT: a second copy must fail here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(n.Socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        const std::string what = "cannot bind UDP port " + std::to_string(port);
        if (error == EADDRINUSE)
            throw EPortInUse(Describe(what.c_str(), error));
        throw EPlatformError(Describe(what.c_str(), error));
    }
}

void TSocketPort::IgnoreExactly(const std::string &bytes)
{
#ifdef __linux__
    m_native->IgnoredBytes = bytes;
    AttachFilter();
#else
    (void)bytes;
#endif
}

void TSocketPort::IgnoreFrom(const std::string &address)
{
#ifdef __linux__
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return;
    m_native->IgnoredSource = parsed.s_addr;
    AttachFilter();
#else
    (void)address;
#endif
}

#ifdef __linux__
// A classic socket filter: a UDP socket's filter sees the datagram from
// its UDP header (8 bytes) on, and the IP header below it through
// SKF_NET_OFF. It drops what comes from the ignored source, and a
// datagram of exactly the ignored bytes' length whose every byte matches,
// and keeps the rest whole (a filter's result is how much to keep).
void TSocketPort::AttachFilter()
{
    const TNative &n = *m_native;
    constexpr std::uint32_t kHeader = 8;
    constexpr std::uint32_t kSourceAddress = 12;   // in the IPv4 header
    constexpr std::size_t kLongest = 256;   // two instructions a word keep every jump within reach
    const std::string &bytes = n.IgnoredBytes.size() <= kLongest ? n.IgnoredBytes : std::string();
    if (bytes.empty() && !n.IgnoredSource)
        return;
    std::vector<sock_filter> program;
    // The source test jumps to the drop when it matches; that offset, as
    // the byte tests' ones to the keep, is set once the length is known.
    const std::size_t sourceTest = 1;
    if (n.IgnoredSource) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                   static_cast<std::uint32_t>(SKF_NET_OFF) + kSourceAddress));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(*n.IgnoredSource), 0, 0));
    }
    // Each byte test jumps to the last instruction (keep) when it fails.
    std::vector<std::size_t> tests;
    const auto test = [&](std::uint16_t load, std::uint32_t offset, std::uint32_t value) {
        program.push_back(BPF_STMT(load, offset));
        tests.push_back(program.size());
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
    };
    if (bytes.empty()) {
        program.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));   // not from it: kept
    } else {
        test(BPF_LD | BPF_W | BPF_LEN, 0, kHeader + static_cast<std::uint32_t>(bytes.size()));
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
        };
        std::size_t i = 0;
        for (; i + 4 <= bytes.size(); i += 4)   // loads are in network order
            test(BPF_LD | BPF_W | BPF_ABS, kHeader + static_cast<std::uint32_t>(i),
                 byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3));
        for (; i < bytes.size(); ++i)
            test(BPF_LD | BPF_B | BPF_ABS, kHeader + static_cast<std::uint32_t>(i), byte(i));
    }
    const std::size_t drop = program.size();
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));            // dropped
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));  // kept whole
    const std::size_t keep = program.size() - 1;
    if (n.IgnoredSource)
        program[sourceTest].jt = static_cast<std::uint8_t>(drop - sourceTest - 1);
    for (const std::size_t at : tests)
        program[at].jf = static_cast<std::uint8_t>(keep - at - 1);
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Without the filter every datagram still arrives, and the receiver drops these itself.
    ::setsockopt(n.Socket, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}
#endif

void TSocketPort::SendBroadcast(const std::string &bytes, std::uint16_t port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    for (;;) {
        const ssize_t sent = ::sendto(m_native->Socket, bytes.data(), bytes.size(), 0,
                                      reinterpret_cast<const sockaddr *>(&target), sizeof target);
        if (sent >= 0)
            return;
        if (errno != EINTR)
            throw EPlatformError(Describe("cannot send the broadcast", errno));
    }
}

#ifdef __linux__
void TSocketPort::SendBroadcasts(const std::vector<std::string> &datagrams, std::uint16_t port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    constexpr std::size_t kPerCall = 64;
    mmsghdr messages[kPerCall];
    iovec parts[kPerCall];
    std::size_t sent = 0;
    while (sent < datagrams.size()) {
        const std::size_t count = std::min(kPerCall, datagrams.size() - sent);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string &datagram = datagrams[sent + i];
            parts[i] = {const_cast<char *>(datagram.data()), datagram.size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &target;
            messages[i].msg_hdr.msg_namelen = sizeof target;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // Fewer than asked for: the next one failed, which the next call says.
        const int done = ::sendmmsg(m_native->Socket, messages, static_cast<unsigned>(count), 0);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            throw EPlatformError(Describe("cannot send the broadcast", errno));
        }
        sent += static_cast<std::size_t>(done);
    }
}
#endif

bool TSocketPort::Pause(std::chrono::microseconds time)
{
    pollfd waker{m_native->WakeRead, POLLIN, 0};
    const auto ms = static_cast<int>((time.count() + 999) / 1000);
    return ::poll(&waker, 1, ms) == 0;
}

TSocketPort::TWait TSocketPort::Wait()
{
    pollfd fds[2] = {{m_native->Socket, POLLIN, 0}, {m_native->WakeRead, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0)
        return errno == EINTR || errno == EAGAIN || errno == ENOMEM ? TWait::Retry : TWait::Fatal;
    if ((fds[0].revents | fds[1].revents) & POLLNVAL)
        return TWait::Fatal;
    if (fds[1].revents != 0) {
        char drained[64];
        while (::read(m_native->WakeRead, drained, sizeof drained) > 0) {
        }
        return TWait::Woken;
    }
    // POLLERR too: the pending error is collected, and sorted, by Receive.
    return fds[0].revents != 0 ? TWait::Readable : TWait::Retry;
}

void TSocketPort::Wake()
{
    const char byte = 1;
    // A full pipe already wakes the listener; nothing else can go wrong that matters.
    [[maybe_unused]] const ssize_t written = ::write(m_native->WakeWrite, &byte, 1);
#ifdef __linux__
    // Ends a blocking receive (WaitForBurst) and every later one. Linux does
    // this for an unconnected UDP socket too, though it answers ENOTCONN.
    ::shutdown(m_native->Socket, SHUT_RD);
#endif
}

TSocketPort::TReceive TSocketPort::Receive(std::size_t capacity, std::string &data,
                                           std::string &peerAddress)
{
    data.resize(capacity);
    sockaddr_in from{};
    iovec part{data.data(), capacity};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Non-blocking: poll can report a datagram that is then discarded
    // (bad checksum). MSG_TRUNC makes Linux return the real length.
    int flags = MSG_DONTWAIT;
#ifdef __linux__
    flags |= MSG_TRUNC;
#endif
    const ssize_t length = ::recvmsg(m_native->Socket, &message, flags);
    if (length < 0)
        return ReceiveError(errno);
    if ((message.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(length) > capacity)
        return TReceive::Dropped;
    if (!PeerText(from, message.msg_namelen, peerAddress))
        return TReceive::Dropped;
    data.resize(static_cast<std::size_t>(length));
    return TReceive::Datagram;
}

TSocketPort::TBurst TSocketPort::ReceiveBurst(std::size_t capacity, std::size_t max,
                                              std::vector<TDatagram> &burst)
{
#ifdef __linux__
    return ReceiveMany(*m_native, capacity, max, burst, false);
#else
    return ReceiveEach(capacity, max, burst);
#endif
}

TSocketPort::TBurst TSocketPort::WaitForBurst(std::size_t capacity, std::size_t max,
                                              std::vector<TDatagram> &burst)
{
#ifdef __linux__
    return ReceiveMany(*m_native, capacity, max, burst, true);
#else
    return WaitThenReceive(capacity, max, burst);
#endif
}

#ifdef __linux__
TSocketPort::TBurst TSocketPort::ReceiveMany(TNative &n, std::size_t capacity, std::size_t max,
                                             std::vector<TDatagram> &burst, bool wait)
{
    if (n.Capacity != capacity) {
        n.Buffers = std::make_unique_for_overwrite<char[]>(TNative::kSlots * capacity);
        n.Capacity = capacity;
    }
    std::string peerAddress;
    std::size_t taken = 0;   // dropped and failed datagrams count too
    while (taken < max) {
        const std::size_t want = std::min(TNative::kSlots, max - taken);
        for (std::size_t i = 0; i < want; ++i) {
            n.Parts[i] = {n.Buffers.get() + i * capacity, capacity};
            n.Messages[i].msg_hdr = {};
            n.Messages[i].msg_hdr.msg_name = &n.From[i];
            n.Messages[i].msg_hdr.msg_namelen = sizeof n.From[i];
            n.Messages[i].msg_hdr.msg_iov = &n.Parts[i];
            n.Messages[i].msg_hdr.msg_iovlen = 1;
            n.Messages[i].msg_len = 0;
        }
        // MSG_TRUNC: each message's length is its real one, so a longer
        // datagram is seen and dropped. The first call of a wait blocks for
        // one datagram and takes what came with it; the others do not block.
        const bool blocking = wait && taken == 0;
        const int received = ::recvmmsg(n.Socket, n.Messages, static_cast<unsigned>(want),
                                        (blocking ? MSG_WAITFORONE : MSG_DONTWAIT) | MSG_TRUNC,
                                        nullptr);
        if (received < 0) {
            switch (ReceiveError(errno)) {
            case TReceive::Transient:
                ++taken;   // that datagram's error is consumed; go on
                continue;
            case TReceive::Fatal:
                return TBurst::Fatal;
            default:
                return TBurst::Drained;
            }
        }
        // Nothing, from a blocking call: the socket was shut down by Wake.
        if (received == 0 && blocking)
            return TBurst::Woken;
        for (int i = 0; i < received; ++i) {
            const msghdr &message = n.Messages[i].msg_hdr;
            const std::size_t length = n.Messages[i].msg_len;
            if ((message.msg_flags & MSG_TRUNC) != 0 || length > capacity
                || !PeerText(n.From[i], message.msg_namelen, peerAddress))
                continue;
            burst.emplace_back(std::string(n.Buffers.get() + static_cast<std::size_t>(i) * capacity, length),
                               peerAddress);
        }
        taken += static_cast<std::size_t>(received);
        // Fewer than asked for: the socket had no more.
        if (static_cast<std::size_t>(received) < want)
            return TBurst::Drained;
    }
    return TBurst::Full;
}
#endif

std::string TSocketPort::HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        throw EPlatformError(Describe("cannot read the host name", errno));
    return name;
}

} // namespace corvella
