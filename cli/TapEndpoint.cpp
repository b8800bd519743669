#include "cli/TapEndpoint.h"

namespace corvella {

TTapEndpoint::TTapEndpoint(IUdpEndpoint &real, TReadHandler tap, bool muted)
    : m_real(real), m_muted(muted)
{
    m_real.SetOnUDPRead(std::move(tap));
}

void TTapEndpoint::Broadcast(const std::string &bytes, std::uint16_t port)
{
    if (!m_muted)
        m_real.Broadcast(bytes, port);
}

} // namespace corvella
