#include "platform/SocketUdpEndpoint.h"

#include "components/Faults.h"
#include "platform/PlatformError.h"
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
    auto shared = handler ? std::make_shared<const TReadHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(m_mutex);
    m_handler = std::move(shared);
}

void TSocketUdpEndpoint::IgnoreExactly(std::string bytes)
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    m_ignored = std::move(bytes);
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

std::string TSocketUdpEndpoint::LocalHostName() const
{
    return TSocketPort::HostName();
}

void TSocketUdpEndpoint::Listen(TSocketPort &socket)
{
    m_listenerId = std::this_thread::get_id();
    const auto capacity = static_cast<std::size_t>(m_bufferSize);
    std::vector<TDatagram> burst;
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
        switch (socket.WaitForBurst(capacity, kMaxBurst, burst)) {
        case TSocketPort::TBurst::Drained:
        case TSocketPort::TBurst::Full:
            break;
        case TSocketPort::TBurst::Woken:
            continue;
        case TSocketPort::TBurst::Fatal:
            fatal = true;
            break;
        }
        if (!burst.empty())
            Deliver(burst);
    }
}

void TSocketUdpEndpoint::Deliver(const std::vector<TDatagram> &burst)
{
    std::shared_ptr<const TReadHandler> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        handler = m_handler;
    }
    if (!handler)
        return;
    try {
        (*handler)(burst);
    } catch (...) {
        // A failing handler costs this burst only; the listener goes on.
        NoteCurrentFault(TFaultSite::ReadHandler);
    }
}

} // namespace corvella
