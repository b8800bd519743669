#include "platform/SocketUdpEndpoint.h"

#include "components/Faults.h"
#include "platform/PlatformError.h"
#include "platform/ReadPacer.h"
#include "platform/SocketPort.h"

#include <system_error>

namespace corvella {

TSocketUdpEndpoint::TSocketUdpEndpoint(std::uint16_t port, int bufferSize, std::string device)
    : m_port(port), m_bufferSize(bufferSize), m_device(std::move(device))
{
}

TSocketUdpEndpoint::~TSocketUdpEndpoint()
{
    Deactivate();
}

void TSocketUdpEndpoint::SetReadHandler(TReadHandler handler)
{
    std::shared_ptr<const TPacedReadHandler> shared;
    if (handler)
        shared = std::make_shared<const TPacedReadHandler>(
            [handler = std::move(handler)](const std::vector<TDatagram> &burst) {
                handler(burst);
                return false;
            });
    std::lock_guard lock(m_mutex);
    m_handler = std::move(shared);
}

void TSocketUdpEndpoint::SetPacedReadHandler(TPacedReadHandler handler)
{
    auto shared = handler ? std::make_shared<const TPacedReadHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(m_mutex);
    m_handler = std::move(shared);
}

void TSocketUdpEndpoint::IgnoreExactly(std::string bytes)
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    m_ignored = std::move(bytes);
}

void TSocketUdpEndpoint::IgnoreFrom(const std::string &address)
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    m_ignoredSource = address;
}

void TSocketUdpEndpoint::Activate()
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    if (m_listener.joinable())
        return;
    auto socket = std::make_unique<TSocketPort>();
    socket->Open(m_port, m_device);
    if (!m_ignored.empty())
        socket->IgnoreExactly(m_ignored);
    if (!m_ignoredSource.empty())
        socket->IgnoreFrom(m_ignoredSource);
    TSocketPort &listening = *socket;
    {
        std::scoped_lock lock(m_mutex, m_sendMutex);
        m_socket = std::move(socket);
        m_stop = false;
    }
    try {
        m_listener = std::thread([this, &listening] { Listen(listening); });
    } catch (const std::system_error &error) {
        std::scoped_lock lock(m_mutex, m_sendMutex);
        m_socket.reset();
        throw EPlatformError(std::string("cannot start the UDP listener: ") + error.what());
    }
}

void TSocketUdpEndpoint::Deactivate()
{
    // From inside the handler: the listener stops after it returns; the
    // next Deactivate from another thread (or the destructor) joins it.
    if (std::this_thread::get_id() == m_listenerId.load()) {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        return;
    }
    std::lock_guard lifecycle(m_lifecycleMutex);
    if (!m_listener.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_socket->Wake();
    }
    m_listener.join();
    m_listenerId = std::thread::id();
    std::scoped_lock lock(m_mutex, m_sendMutex);
    m_socket.reset();
}

void TSocketUdpEndpoint::Broadcast(const std::string &bytes, std::uint16_t port)
{
    // Under the lock: Deactivate cannot close the socket under a send.
    std::lock_guard lock(m_sendMutex);
    if (!m_socket)
        throw EPlatformError("cannot send: the UDP socket is not open");
    m_socket->SendBroadcast(bytes, port);
}

void TSocketUdpEndpoint::BroadcastEach(const std::vector<std::string> &datagrams, std::uint16_t port)
{
    std::lock_guard lock(m_sendMutex);
    if (!m_socket)
        throw EPlatformError("cannot send: the UDP socket is not open");
    m_socket->SendBroadcasts(datagrams, port);
}

std::string TSocketUdpEndpoint::LocalHostName() const
{
    return TSocketPort::HostName();
}

void TSocketUdpEndpoint::Listen(TSocketPort &socket)
{
    m_listenerId = std::this_thread::get_id();
    const auto capacity = static_cast<std::size_t>(m_bufferSize);
    std::vector<TDatagram> burst;
    // One wake-up's reads: when it began, how many came, whether all may wait.
    TReadPacer pacer(kPacingGap);
    TReadPacer::TClock::time_point wokeAt;
    std::size_t taken = 0;
    bool unhurried = true;
    bool fatal = false;
    while (!fatal) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
        }
        // Wait for what arrives and take what arrives with it, so that a
        // burst costs one delivery (and the receiver one hand-over) instead
        // of one per datagram. The bound keeps the stop check and the
        // receiver's latency in reach; after a full burst the next wait
        // returns at once.
        burst.clear();
        const TSocketPort::TBurst got = socket.WaitForBurst(capacity, kMaxBurst, burst);
        if (got == TSocketPort::TBurst::Woken)
            continue;
        fatal = got == TSocketPort::TBurst::Fatal;
        if (burst.empty())
            continue;
        if (taken == 0)
            wokeAt = TReadPacer::TClock::now();
        taken += burst.size();
        unhurried = Deliver(burst) && unhurried;
        // After a full burst the rest is read at once, in the same wake-up.
        if (got == TSocketPort::TBurst::Full)
            continue;
        const auto wait = pacer.After(wokeAt, taken, unhurried);
        taken = 0;
        unhurried = true;
        if (wait.count() > 0) {
            const auto left = wokeAt + wait - TReadPacer::TClock::now();
            if (left.count() > 0)
                socket.Pause(std::chrono::duration_cast<std::chrono::microseconds>(left));
        }
    }
}

// True when the burst may wait (a handler set by SetReadHandler never says so).
bool TSocketUdpEndpoint::Deliver(const std::vector<TDatagram> &burst)
{
    std::shared_ptr<const TPacedReadHandler> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return false;
        handler = m_handler;
    }
    if (!handler)
        return false;
    try {
        return (*handler)(burst);
    } catch (...) {
        // A failing handler costs this burst only; the listener goes on.
        NoteCurrentFault(TFaultSite::ReadHandler);
        return false;
    }
}

} // namespace corvella
