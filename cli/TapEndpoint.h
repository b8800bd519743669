#pragma once

#include "platform/UdpEndpoint.h"

namespace corvella {

// The endpoint as the terminal front-end hands it to the core. Received
// bursts go to the front-end's own handler, which gives the core one
// datagram at a time (so that each shown line can be told apart with its
// sender's address); the core's own read handler is not used. Muted, it
// sends nothing at all: `who` only listens.
class TTapEndpoint final : public IUdpEndpoint
{
public:
    // real must outlive this; tap runs on the listener thread.
    TTapEndpoint(IUdpEndpoint &real, TReadHandler tap, bool muted);

    void SetOnUDPRead(TReadHandler) override {}
    void Activate() override { m_real.Activate(); }
    void Deactivate() override { m_real.Deactivate(); }
    void Broadcast(const std::string &bytes, std::uint16_t port) override;
    std::string LocalHostName() const override { return m_real.LocalHostName(); }
    int BufferSize() const override { return m_real.BufferSize(); }
    std::uint16_t DefaultPort() const override { return m_real.DefaultPort(); }

private:
    IUdpEndpoint &m_real;
    const bool m_muted;
};

} // namespace corvella
