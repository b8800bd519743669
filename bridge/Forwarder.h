#pragma once

#include "bridge/Envelope.h"
#include "bridge/LruTable.h"
#include "platform/UdpEndpoint.h"
#include "wire/Frame.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace corvella {
class ITickSource;
}

namespace corvella::bridge {

inline constexpr std::uint32_t kDefaultRate = 200;   // datagrams a second per source
// The whole bridge, each way (all sources of the segment; all of one other
// segment's): this many times the per-source rate.
inline constexpr std::uint32_t kWholeRateFactor = 10;
// How long a newly started bridge listens for another bridge of its
// segment before it forwards anything, and how often it asks again.
inline constexpr std::uint32_t kProbeMs = 1000;
inline constexpr std::uint32_t kProbeEveryMs = 60000;
// Other segments' presence frames are gathered and broadcast together once
// the first of them has waited this long, so that a receiver here takes
// them in one wake-up instead of one each. Receivers keep a host 2 s after
// its last announcement, sent every 1.5 s: this much more never drops one.
inline constexpr std::uint32_t kGatherMs = 150;
// And at most this many at once, so that no burst is longer than a short
// socket buffer or an access point's broadcast queue takes.
inline constexpr std::size_t kGatherMost = 256;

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
    std::string BridgeId;         // the login word of this bridge's topics
    TBridgeInfo Self;             // its segment name, address and network
    std::uint32_t RatePerSecond = kDefaultRate;
    bool ForwardCommands = false;
    std::string TopicRoot = "corvella";
    // Where this run's line numbers and sequence numbers start: random in
    // the program, so that a restarted bridge never repeats its last ones.
    std::uint64_t Seed = 0;
};

struct TForwarderCounters
{
    std::uint64_t Published = 0;    // handed to the broker
    std::uint64_t Unsent = 0;       // the broker was not there
    std::uint64_t OverRate = 0;     // over a source's rate bound, or the whole bridge's
    std::uint64_t Repeats = 0;      // lines given their earlier copy's number
    std::uint64_t Relays = 0;       // heard from a bridge (this one included)
    std::uint64_t Broadcast = 0;    // other segments' datagrams sent here
    std::uint64_t Redelivered = 0;  // the broker's duplicates, dropped
    std::uint64_t Foreign = 0;      // heard from a source outside the segment's network
    std::uint64_t Refused = 0;      // from the broker: forged, unannounced, oversized, malformed
    std::uint64_t Impostors = 0;    // from the broker, naming a host of this segment
    std::uint64_t OverBroadcastRate = 0;   // from the broker, over a publisher's or source's bound
};

// The forwarding rules of one bridge, between its segment's socket and
// the broker. Thread-safe: the segment's datagrams arrive on the
// endpoint's listener thread, the broker's on the broker thread.
//
// Heard on the segment, a datagram is published unless receivers would
// ignore it anyway (not a frame of the chat, a chat line with a bad
// number), its source is outside the segment's network, it came from a
// bridge, it is a command and commands stay, or its source (or the whole
// segment) is over its rate.
//
// From the broker, only what a bridge sends on its own topic under its
// own id, once announced, is taken; S and X frames are broadcast byte for
// byte; a chat line gets a number of this bridge's own, because receivers
// here see every remote line from this bridge's address and drop a line
// whose number and address equal the last one's. A repeat (the number and
// address of a line before it) gets the number its earlier copy got, so
// that receivers here drop it when those of its own segment would.
// Nothing from the broker can stop the bridge or silence a host of its
// segment: only this segment's own datagrams can prove a second bridge.
class TForwarder final
{
public:
    TForwarder(TForwarderSettings settings, IUdpEndpoint &endpoint, IBrokerPublisher &broker,
               const ITickSource &tick);

    void OnSegmentBurst(const std::vector<TDatagram> &burst);   // listener thread

    // The broker thread's side. A message on any topic; what the link does next.
    enum class TBrokerEvent {
        None,
        Echo,      // this bridge's announcement came back: the broker has handed out
                   // every announcement before it; Joined() follows
        Cleared,   // this bridge's entry was emptied: announce it again
    };
    TBrokerEvent OnBrokerMessage(std::string_view topic, std::string_view payload, bool retained);
    // A new connection: the announcement table is rebuilt from what the
    // broker hands out on it.
    void Connected();
    // After the echo, once the link can publish. The first time in a run,
    // the bridge first listens for another bridge of its segment (kProbeMs).
    void Joined();
    struct TPollResult
    {
        bool Bridged = false;                // forwarding from now on (said once per join)
        std::optional<std::string> Fatal;    // a second bridge on this segment, proven here
        // When Poll wants to be called again at the latest: gathered
        // presence is due then.
        std::optional<std::uint32_t> NextInMs;
    };
    // The link thread, every few hundred milliseconds at the least; it
    // broadcasts the gathered presence once it is due.
    TPollResult Poll();
    // Broadcasts the gathered presence now, due or not.
    void SendGathered();
    // The broker is gone: the hosts of other segments that this bridge has
    // been announcing here leave at once (an X frame each), rather than
    // when receivers' lists age them out.
    void BrokerLost();

    // Warnings from what the broker said, each once, since the last call.
    std::vector<std::string> TakeNotices();
    // "N from ADDRESS" for each source held back since the last call, in
    // address order, then the whole segment's and each other bridge's
    // ("N from bridge ID"); empty when none was.
    std::vector<std::string> TakeRateReport();
    TForwarderCounters Counters() const;

    struct TFrameView
    {
        TFrameKind Kind = TFrameKind::Other;   // Other: receivers ignore it
        std::int32_t Number = 0;
        std::array<std::string, 6> Fields;
    };

    // The chat numbers this bridge gives the lines it broadcasts, from a
    // random start, wrapping below 2^31, as receivers read numbers as
    // signed 32-bit.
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
    struct TGathered
    {
        std::string Name;
        std::string BridgeId;
        std::string Datagram;
    };
    struct TRemoteHost
    {
        std::string BridgeId;   // whose segment it is on
        std::uint32_t Tick = 0; // its last S frame
    };
    enum class TJoin { Away, Probing, Bridged };

    bool FromBridge(const std::string &address) const;
    void OnAnnouncement(const std::string &id, std::string_view payload,
                        std::vector<std::string> &goodbyes);
    std::optional<std::string> OnBrokerData(const std::string &id, std::string_view payload);
    std::vector<std::string> TakeGathered();
    void DropGathered(const std::string *bridgeId, const std::string *name);
    void TrackRemoteHost(TFrameKind kind, const std::string &name, const std::string &bridgeId);
    std::vector<std::string> TakeRemoteHosts(const std::string *bridgeId);
    void SayGoodbye(const std::vector<std::string> &names);
    void BroadcastHere(const std::vector<std::string> &datagrams);   // outside the lock
    bool TakeCredit(TLruTable<TBucket> &table, const std::string &key, std::uint32_t rate);
    bool TakeCredit(TBucket &bucket, std::uint32_t rate, std::uint32_t now) const;
    bool FirstDelivery(const std::string &bridgeId, std::uint64_t sequence);
    std::optional<std::string> Renumbered(const TFrameView &view, const std::string &bridgeId,
                                          const std::string &source);
    std::optional<std::string> ProbePayload();
    void SecondBridge(const std::string &address);
    void Notice(std::string text);

    const TForwarderSettings m_settings;
    const std::optional<std::uint32_t> m_localAddress;
    IUdpEndpoint &m_endpoint;
    IBrokerPublisher &m_broker;
    const ITickSource &m_tick;

    mutable std::mutex m_mutex;
    std::uint64_t m_sequence = 0;
    std::uint64_t m_random = 0;   // for the probes' names
    std::uint32_t m_nextNumber = 0;
    std::optional<std::uint32_t> m_lastNumber;   // the last line broadcast here
    // The numbers given to the last kRememberedLines lines, by publisher,
    // original number and source.
    using TLineKey = std::tuple<std::string, std::int32_t, std::string>;
    std::map<TLineKey, std::uint32_t> m_numbers;
    std::deque<TLineKey> m_numberOrder;

    // The other bridges' announcements, by id; rebuilt at each connect.
    std::unordered_map<std::string, TBridgeInfo> m_bridges;
    std::set<std::string> m_noticed;   // ids warned about (bounded with m_bridges)
    TLruTable<TBucket> m_sources;      // the segment's sources
    TBucket m_wholeSegment;
    TLruTable<TBucket> m_publishers;   // what each other bridge sends here
    TLruTable<TBucket> m_remoteSources;   // each publisher's sources
    TLruTable<std::uint32_t> m_localHosts;   // names heard on this segment, when
    std::map<std::string, std::uint64_t> m_heldBack;
    std::uint64_t m_heldBackElsewhere = 0;   // once m_heldBack is full
    std::uint64_t m_heldBackWhole = 0;       // over the whole segment's bound
    std::map<std::string, std::uint64_t> m_heldBackFrom;   // from the broker, by bridge
    TLruTable<TSeen> m_seen;
    TLruTable<TRemoteHost> m_remoteHosts;
    std::vector<TGathered> m_gathered;   // presence from the broker, not yet broadcast
    std::uint32_t m_gatheredSince = 0;   // when the first of them came
    TForwarderCounters m_counters;

    // Joining, and the proof of a second bridge on this segment: a probe
    // (a leave frame of a name no host has) that every other bridge
    // broadcasts on its segment; heard here from another address, it was
    // broadcast by a bridge of this segment.
    TJoin m_join = TJoin::Away;
    bool m_echoSeen = false;
    bool m_everBridged = false;
    bool m_sayBridged = false;
    std::uint32_t m_joinedAt = 0;
    std::uint32_t m_probedAt = 0;
    std::array<std::string, 2> m_probes;   // the last two probes' datagrams
    std::set<std::string> m_provenBridges;  // addresses heard relaying a probe
    std::optional<std::string> m_fatal;
    bool m_fatalSaid = false;
    std::vector<std::string> m_notices;
};

} // namespace corvella::bridge
