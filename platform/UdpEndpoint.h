#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace corvella {

// The chat's one UDP socket: bound to 0.0.0.0:DefaultPort, broadcast on.
class IUdpEndpoint
{
public:
    // Called on the listener thread, one datagram at a time; an exception
    // it throws ends that datagram only.
    using TReadHandler =
        std::function<void(const std::string &data, const std::string &peerAddress)>;

    virtual ~IUdpEndpoint() = default;

    // Set before Activate.
    virtual void SetOnUDPRead(TReadHandler handler) = 0;
    // Binds the port and starts the listener; throws EPlatformError.
    virtual void Activate() = 0;
    // Stops and joins the listener and closes the socket; idempotent.
    virtual void Deactivate() = 0;
    // One datagram to 255.255.255.255:port; any thread; throws EPlatformError.
    virtual void Broadcast(const std::string &bytes, std::uint16_t port) = 0;
    virtual std::string LocalHostName() const = 0;
    virtual int BufferSize() const = 0;
    virtual std::uint16_t DefaultPort() const = 0;
};

} // namespace corvella
