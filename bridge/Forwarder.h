#pragma once

#include "bridge/Envelope.h"
#include "platform/UdpEndpoint.h"
#include "wire/Frame.h"

#include <array>
#include <bitset>
#include <deque>
#include <tuple>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvella {
class ITickSource;
}

namespace corvella::bridge {

inline constexpr std::uint32_t kDefaultRate = 200;   // datagrams a second per source

// Where the forwarder's datagrams go: the broker connection. Publish may
// be called from any thread; false when the datagram could not be handed
// to the broker (not connected), which the forwarder counts.
class IBrokerPublisher
{
public:
    virtual ~IBrokerPublisher() = default;
    // qos 0 for presence, 1 for the rest.
    virtual bool Publish(const std::string &payload, int qos) = 0;
};

struct TForwarderSettings
{
    std::string BridgeId;
    std::string LocalAddress;     // this bridge's own address on its segment
    std::uint32_t RatePerSecond = kDefaultRate;
    bool ForwardCommands = false;
};

struct TForwarderCounters
{
    std::uint64_t Published = 0;    // handed to the broker
    std::uint64_t Unsent = 0;       // the broker was not there
    std::uint64_t OverRate = 0;     // over a source's rate bound
    std::uint64_t Repeats = 0;      // lines given their earlier copy's number
    std::uint64_t Relays = 0;       // heard from a bridge (this one included)
    std::uint64_t Broadcast = 0;    // other segments' datagrams sent here
    std::uint64_t Redelivered = 0;  // the broker's duplicates, dropped
};

// The forwarding rules of one bridge, between its segment's socket and
// the broker. Thread-safe: the segment's datagrams arrive on the
// endpoint's listener thread, the broker's on the broker thread.
//
// Heard on the segment, a datagram is published unless receivers would
// ignore it anyway (not a frame of the chat, a chat line with a bad
// number), it came from a bridge, it is a command and commands stay, or
// its source is over its rate.
//
// From the broker, S and X frames are broadcast byte for byte; a chat
// line gets a number of this bridge's own, because receivers here see
// every remote line from this bridge's address and drop a line whose
// number and address equal the last one's. A repeat (the number and
// address of a line before it) gets the number its earlier copy got, so
// that receivers here drop it when those of its own segment would.
class TForwarder final
{
public:
    TForwarder(TForwarderSettings settings, IUdpEndpoint &endpoint, IBrokerPublisher &broker,
               const ITickSource &tick);

    void OnSegmentBurst(const std::vector<TDatagram> &burst);   // listener thread
    void OnBrokerData(std::string_view payload);                // broker thread

    // What the other bridges announced (broker thread).
    void BridgeAnnounced(const std::string &id, const TBridgeInfo &info);
    void BridgeGone(const std::string &id);
    // The broker is gone: the hosts of other segments that this bridge has
    // been announcing here leave at once (an X frame each), rather than
    // when receivers' lists age them out.
    void BrokerLost();

    TForwarderCounters Counters() const;

    struct TFrameView
    {
        TFrameKind Kind = TFrameKind::Other;   // Other: receivers ignore it
        std::int32_t Number = 0;
        std::array<std::string, 6> Fields;
    };
    // "N from ADDRESS" for each source held back since the last call, in
    // address order; empty when none was.
    std::vector<std::string> TakeRateReport();

    // The chat numbers this bridge gives the lines it broadcasts: 0, 1, ...
    // wrapping below 2^31, as receivers read numbers as signed 32-bit.
    static constexpr std::uint32_t kNumberLimit = 0x80000000u;

private:
    struct TBucket
    {
        std::uint64_t Credit = 0;   // thousandths of a datagram
        std::uint32_t Tick = 0;
    };
    struct TSeen
    {
        std::uint64_t Highest = 0;
        std::bitset<1024> Window;   // bit i: Highest - i arrived
    };

    bool FromBridge(const std::string &address) const;
    void TrackRemoteHost(TFrameKind kind, const std::string &name, const std::string &bridgeId);
    std::vector<std::string> TakeRemoteHosts(const std::string *bridgeId);
    void SayGoodbye(const std::vector<std::string> &names);
    bool WithinRate(const std::string &source);
    bool FirstDelivery(const std::string &bridgeId, std::uint64_t sequence);
    std::uint32_t NumberFor(const std::string &bridgeId, std::int32_t number,
                            const std::string &source);
    std::optional<std::string> Rewritten(const TFrameView &view, std::uint32_t number);

    const TForwarderSettings m_settings;
    IUdpEndpoint &m_endpoint;
    IBrokerPublisher &m_broker;
    const ITickSource &m_tick;

    mutable std::mutex m_mutex;
    std::uint64_t m_sequence = 0;
    std::uint32_t m_nextNumber = 0;
    // The numbers given to the last kRememberedLines lines, by publisher,
    // original number and source.
    using TLineKey = std::tuple<std::string, std::int32_t, std::string>;
    std::map<TLineKey, std::uint32_t> m_numbers;
    std::deque<TLineKey> m_numberOrder;
    std::map<std::string, TBridgeInfo> m_bridges;
    std::map<std::string, TBucket> m_buckets;
    std::map<std::string, std::uint64_t> m_heldBack;
    std::uint64_t m_heldBackElsewhere = 0;   // once m_heldBack is full
    std::map<std::string, TSeen> m_seen;
    struct TRemoteHost
    {
        std::string BridgeId;   // whose segment it is on
        std::uint32_t Tick = 0; // its last S frame
    };
    std::map<std::string, TRemoteHost> m_remoteHosts;
    TForwarderCounters m_counters;
};

} // namespace corvella::bridge
