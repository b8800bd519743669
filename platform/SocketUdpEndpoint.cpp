#include "platform/SocketUdpEndpoint.h"

#include "platform/PlatformError.h"
#include "platform/SocketPort.h"

#include <system_error>

namespace corvella {

TSocketUdpEndpoint::TSocketUdpEndpoint(std::uint16_t port, int bufferSize)
    : m_port(port), m_bufferSize(bufferSize)
{
}

TSocketUdpEndpoint::~TSocketUdpEndpoint()
{
    Deactivate();
}

void TSocketUdpEndpoint::SetOnUDPRead(TReadHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void TSocketUdpEndpoint::Activate()
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    if (m_listener.joinable())
        return;
    auto socket = std::make_unique<TSocketPort>();
    socket->Open(m_port);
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
    std::string data;
    std::string peerAddress;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
        }
        switch (socket.Wait()) {
        case TSocketPort::TWait::Readable:
            break;
        case TSocketPort::TWait::Woken:
        case TSocketPort::TWait::Retry:
            continue;
        case TSocketPort::TWait::Fatal:
            return;
        }
        switch (socket.Receive(capacity, data, peerAddress)) {
        case TSocketPort::TReceive::Datagram:
            Deliver(data, peerAddress);
            break;
        case TSocketPort::TReceive::Retry:
        case TSocketPort::TReceive::Dropped:
        case TSocketPort::TReceive::Transient:
            break;
        case TSocketPort::TReceive::Fatal:
            return;
        }
    }
}

void TSocketUdpEndpoint::Deliver(const std::string &data, const std::string &peerAddress)
{
    TReadHandler handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        handler = m_handler;
    }
    if (!handler)
        return;
    try {
        handler(data, peerAddress);
    } catch (...) {
        // A failing handler costs this datagram only; the listener goes on.
    }
}

} // namespace corvella
