#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvella {

struct TDatagram
{
    TDatagram() = default;
    TDatagram(std::string data, std::string peerAddress, std::optional<std::uint32_t> received = {})
        : Data(std::move(data)), PeerAddress(std::move(peerAddress)), Received(received)
    {
    }

    std::string Data;
    std::string PeerAddress;   // dotted IPv4
    // The tick at which it was received, where the receiver stamps it;
    // otherwise it counts as received when it is handled.
    std::optional<std::uint32_t> Received;
    // What Data decodes to, where the listener has already decoded it, so
    // that it is decoded once on its way to the window.
    std::optional<std::string> Decoded;
};

// The chat's one UDP socket: bound to 0.0.0.0:DefaultPort, broadcast on.
class IUdpEndpoint
{
public:
    // Called on the listener thread with the datagrams that had already
    // arrived together, in order: one call per burst, so that a receiver
    // that hands them to another thread does so once per burst. The next
    // call comes after this one has returned; an exception it throws ends
    // that burst only.
    using TReadHandler = std::function<void(const std::vector<TDatagram> &burst)>;
    // The same, and true when nothing in the burst minds waiting (presence
    // alone): while such bursts come fast, the endpoint may then wait a few
    // milliseconds before its next read (see TReadPacer).
    using TPacedReadHandler = std::function<bool(const std::vector<TDatagram> &burst)>;

    virtual ~IUdpEndpoint() = default;

    // Set before Activate.
    virtual void SetReadHandler(TReadHandler handler) = 0;
    // Set before Activate, in place of SetReadHandler. Where the endpoint
    // does not pace its reads, the handler's answer is not asked for.
    virtual void SetPacedReadHandler(TPacedReadHandler handler)
    {
        if (!handler)
            return SetReadHandler({});
        SetReadHandler([handler = std::move(handler)](const std::vector<TDatagram> &burst) { handler(burst); });
    }
    // Set before Activate. Datagrams equal to bytes need never reach the
    // read handler: where the system can, they are dropped before they
    // wake the listener (a copy's own presence frame comes back to it
    // every 1.5 s). Elsewhere they arrive as any other.
    virtual void IgnoreExactly(std::string bytes) { (void)bytes; }
    // Set before Activate, as IgnoreExactly: datagrams from this dotted
    // IPv4 address need never reach the read handler (a bridge's own
    // broadcasts, back on its socket).
    virtual void IgnoreFrom(const std::string &address) { (void)address; }
    // Binds the port and starts the listener; throws EPlatformError.
    virtual void Activate() = 0;
    // Stops and joins the listener and closes the socket; idempotent.
    virtual void Deactivate() = 0;
    // One datagram to 255.255.255.255:port; any thread; throws EPlatformError.
    virtual void Broadcast(const std::string &bytes, std::uint16_t port) = 0;
    // Each of them, in order, where the system can in one call; throws
    // EPlatformError at the first that fails, those before it sent.
    virtual void BroadcastEach(const std::vector<std::string> &datagrams, std::uint16_t port)
    {
        for (const std::string &datagram : datagrams)
            Broadcast(datagram, port);
    }
    virtual std::string LocalHostName() const = 0;
    virtual int BufferSize() const = 0;
    virtual std::uint16_t DefaultPort() const = 0;
};

} // namespace corvella
