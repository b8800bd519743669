#include "platform/SocketPort.h"

namespace corvella {

TSocketPort::TBurst TSocketPort::ReceiveEach(std::size_t capacity, std::size_t max,
                                             std::vector<TDatagram> &burst)
{
    std::string data;
    std::string peerAddress;
    // Dropped and failed datagrams count against max too, so that the
    // listener's stop check stays in reach.
    for (std::size_t attempt = 0; attempt < max; ++attempt) {
        switch (Receive(capacity, data, peerAddress)) {
        case TReceive::Datagram:
            burst.emplace_back(data, peerAddress);
            break;
        case TReceive::Dropped:
        case TReceive::Transient:
            break;
        case TReceive::Retry:
            return TBurst::Drained;
        case TReceive::Fatal:
            return TBurst::Fatal;
        }
    }
    return TBurst::Full;
}

TSocketPort::TBurst TSocketPort::WaitThenReceive(std::size_t capacity, std::size_t max,
                                                 std::vector<TDatagram> &burst)
{
    switch (Wait()) {
    case TWait::Readable:
        return ReceiveBurst(capacity, max, burst);
    case TWait::Woken:
        return TBurst::Woken;
    case TWait::Retry:
        return TBurst::Drained;
    case TWait::Fatal:
        break;
    }
    return TBurst::Fatal;
}

#ifndef __linux__
void TSocketPort::SendBroadcasts(const std::vector<std::string> &datagrams, std::uint16_t port)
{
    for (const std::string &datagram : datagrams)
        SendBroadcast(datagram, port);
}
#endif

} // namespace corvella
