// Winsock variant of TSocketPort, kept small and close to the POSIX file on
// purpose. Cross-built with mingw-w64 and tested under wine.
#include "platform/SocketPort.h"

#include "platform/PlatformError.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

namespace corvella {

namespace {

std::string Describe(const char *what, int code)
{
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, text,
                                        sizeof text, nullptr);
    std::string reason = length ? std::string(text, length) : "error " + std::to_string(code);
    // A system without the message (wine has none for Winsock's codes)
    // still names the two causes a user meets at start-up.
    if (length == 0 && code == WSAEADDRINUSE)
        reason = "Address already in use (error 10048)";
    else if (length == 0 && code == WSAENETUNREACH)
        reason = "Network is unreachable (error 10051)";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return std::string(what) + ": " + reason;
}

// WSAStartup and WSACleanup are counted per process; every port and every
// host-name lookup holds one reference while it needs Winsock.
std::mutex g_winsockMutex;
int g_winsockUsers = 0;

void AcquireWinsock()
{
    std::lock_guard lock(g_winsockMutex);
    if (g_winsockUsers == 0) {
        WSADATA data{};
        if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0)
            throw EPlatformError(Describe("cannot start Windows Sockets", error));
    }
    ++g_winsockUsers;
}

void ReleaseWinsock()
{
    std::lock_guard lock(g_winsockMutex);
    if (--g_winsockUsers == 0)
        WSACleanup();
}

struct TWinsockUse
{
    TWinsockUse() { AcquireWinsock(); }
    ~TWinsockUse() { ReleaseWinsock(); }
    TWinsockUse(const TWinsockUse &) = delete;
    TWinsockUse &operator=(const TWinsockUse &) = delete;
};

SOCKET OpenUdpSocket()
{
    // Not inherited by programs the shell starts: they would keep the port.
    return WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void CloseQuietly(SOCKET &socket)
{
    if (socket != INVALID_SOCKET)
        closesocket(socket);
    socket = INVALID_SOCKET;
}

bool SetNonBlocking(SOCKET socket)
{
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

} // namespace

struct TSocketPort::TNative
{
    TWinsockUse Winsock;
    SOCKET Socket = INVALID_SOCKET;
    // A loopback socket that Wake sends one byte to, so that WSAPoll returns.
    SOCKET Waker = INVALID_SOCKET;
    sockaddr_in WakerAddress{};
};

TSocketPort::TSocketPort() : m_native(std::make_unique<TNative>())
{
}

TSocketPort::~TSocketPort()
{
    CloseQuietly(m_native->Socket);
    CloseQuietly(m_native->Waker);
}

void TSocketPort::Open(std::uint16_t port, const std::string &)
{
    TNative &n = *m_native;
    n.Waker = OpenUdpSocket();
    if (n.Waker == INVALID_SOCKET)
        throw EPlatformError(Describe("cannot create the listener's wake-up socket", WSAGetLastError()));
    n.WakerAddress.sin_family = AF_INET;
    n.WakerAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    n.WakerAddress.sin_port = 0;
    int addressLength = sizeof n.WakerAddress;
    if (bind(n.Waker, reinterpret_cast<const sockaddr *>(&n.WakerAddress), sizeof n.WakerAddress) != 0
        || getsockname(n.Waker, reinterpret_cast<sockaddr *>(&n.WakerAddress), &addressLength) != 0
        || !SetNonBlocking(n.Waker))
        throw EPlatformError(Describe("cannot set up the listener's wake-up socket", WSAGetLastError()));

    n.Socket = OpenUdpSocket();
    if (n.Socket == INVALID_SOCKET)
        throw EPlatformError(Describe("cannot create a UDP socket", WSAGetLastError()));
    const BOOL on = TRUE;
    // Exclusive: no other socket, even one asking for address reuse, may
    // bind the port while this one holds it. Wine refuses a second bind
    // with or without it, so no test here notices if it goes: review it.
    if (setsockopt(n.Socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on),
                   sizeof on) != 0
        || setsockopt(n.Socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on),
                      sizeof on) != 0)
        throw EPlatformError(Describe("cannot set up the UDP socket", WSAGetLastError()));
    // A larger receive buffer rides out the moments the listener is not
    // scheduled; less granted is no error.
    const int receiveBuffer = kReceiveBufferBytes;
    setsockopt(n.Socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receiveBuffer),
               sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(n.Socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        const std::string what = "cannot bind UDP port " + std::to_string(port);
        // An exclusive holder makes a second bind fail with WSAEACCES.
        if (error == WSAEADDRINUSE || error == WSAEACCES)
            throw EPortInUse(Describe(what.c_str(), error));
        throw EPlatformError(Describe(what.c_str(), error));
    }
    // Non-blocking, so that a receive after a spurious readiness cannot
    // hold the listener where Wake does not reach it.
    if (!SetNonBlocking(n.Socket))
        throw EPlatformError(Describe("cannot set up the UDP socket", WSAGetLastError()));
}

void TSocketPort::IgnoreExactly(const std::string &)
{
    // Winsock has no socket filter: such datagrams arrive as any other.
}

void TSocketPort::IgnoreFrom(const std::string &)
{
}

bool TSocketPort::Pause(std::chrono::microseconds time)
{
    WSAPOLLFD waker{m_native->Waker, POLLRDNORM, 0};
    const auto ms = static_cast<INT>((time.count() + 999) / 1000);
    return WSAPoll(&waker, 1, ms) == 0;
}

void TSocketPort::SendBroadcast(const std::string &bytes, std::uint16_t port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    for (;;) {
        const int sent = sendto(m_native->Socket, bytes.data(), static_cast<int>(bytes.size()), 0,
                                reinterpret_cast<const sockaddr *>(&target), sizeof target);
        if (sent != SOCKET_ERROR)
            return;
        const int error = WSAGetLastError();
        if (error == WSAEINTR)
            continue;
        if (error == WSAEWOULDBLOCK) {
            WSAPOLLFD writable{m_native->Socket, POLLWRNORM, 0};
            if (WSAPoll(&writable, 1, 1000) > 0)
                continue;
        }
        throw EPlatformError(Describe("cannot send the broadcast", error));
    }
}

TSocketPort::TWait TSocketPort::Wait()
{
    WSAPOLLFD fds[2] = {{m_native->Socket, POLLRDNORM, 0}, {m_native->Waker, POLLRDNORM, 0}};
    if (WSAPoll(fds, 2, -1) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        return error == WSAEINTR || error == WSAENOBUFS ? TWait::Retry : TWait::Fatal;
    }
    if ((fds[0].revents | fds[1].revents) & POLLNVAL)
        return TWait::Fatal;
    if (fds[1].revents != 0) {
        char drained[64];
        while (recv(m_native->Waker, drained, sizeof drained, 0) > 0) {
        }
        return TWait::Woken;
    }
    return fds[0].revents != 0 ? TWait::Readable : TWait::Retry;
}

void TSocketPort::Wake()
{
    const char byte = 1;
    sendto(m_native->Waker, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&m_native->WakerAddress),
           sizeof m_native->WakerAddress);
}

TSocketPort::TReceive TSocketPort::Receive(std::size_t capacity, std::string &data,
                                           std::string &peerAddress)
{
    data.resize(capacity);
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int length = recvfrom(m_native->Socket, data.data(), static_cast<int>(capacity), 0,
                                reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (length == SOCKET_ERROR) {
        switch (WSAGetLastError()) {
        case WSAEMSGSIZE:   // longer than capacity: Winsock has discarded the rest
            return TReceive::Dropped;
        case WSAEWOULDBLOCK:
        case WSAEINTR:
        case WSAEINPROGRESS:
            return TReceive::Retry;
        case WSAECONNRESET:   // ICMP port unreachable for an earlier send
        case WSAENETRESET:
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAENETDOWN:
        case WSAENOBUFS:
        case WSAETIMEDOUT:
            return TReceive::Transient;
        default:
            return TReceive::Fatal;
        }
    }
    if (fromLength < static_cast<int>(sizeof from) || from.sin_family != AF_INET)
        return TReceive::Dropped;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) == nullptr)
        return TReceive::Dropped;
    data.resize(static_cast<std::size_t>(length));
    peerAddress = text;
    return TReceive::Datagram;
}

std::string TSocketPort::HostName()
{
    TWinsockUse winsock;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        throw EPlatformError(Describe("cannot read the host name", WSAGetLastError()));
    return name;
}

TSocketPort::TBurst TSocketPort::ReceiveBurst(std::size_t capacity, std::size_t max,
                                              std::vector<TDatagram> &burst)
{
    return ReceiveEach(capacity, max, burst);
}

TSocketPort::TBurst TSocketPort::WaitForBurst(std::size_t capacity, std::size_t max,
                                              std::vector<TDatagram> &burst)
{
    return WaitThenReceive(capacity, max, burst);
}

} // namespace corvella
