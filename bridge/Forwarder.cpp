#include "bridge/Forwarder.h"

#include "components/Faults.h"
#include "platform/PlatformError.h"
#include "platform/TickSource.h"
#include "wire/Frame.h"

#include <algorithm>
#include <cstdio>

namespace corvella::bridge {

namespace {

// The most sources the rate tables hold (the least recently heard go
// first); a flood of forged addresses is held by the whole bridge's bound.
constexpr std::size_t kMaxSources = 4096;
constexpr std::size_t kMaxBridges = 256;
constexpr std::size_t kMaxRemoteHosts = 16384;
constexpr std::size_t kMaxLocalHosts = 16384;
constexpr std::size_t kMaxNotices = 64;
// Receivers drop a host 2 s after its last S frame, sweeping every 1.5 s.
constexpr std::uint32_t kListedForMs = 3500;
// Lines whose numbers a repeat can still get.
constexpr std::size_t kRememberedLines = 4096;
// A sequence number this far from the last one is a new run of its
// bridge (or nonsense), not a late or early message: a new window.
constexpr std::uint64_t kEpochJump = 1u << 16;
// Sequences start below this, so that they never wrap.
constexpr std::uint64_t kSequenceStart = 1ull << 62;
const std::string kProbeSource = "0.0.0.0";

// What receivers make of a datagram, without acting on it.
TForwarder::TFrameView Classify(const std::string &datagram)
{
    TForwarder::TFrameView view;
    if (datagram.empty() || datagram.size() > static_cast<std::size_t>(kBufferSize))
        return view;
    const std::string text = SeptetUnpack(datagram);
    const TFrameKind kind = ReadFrameHead(text).Kind;
    if (kind == TFrameKind::Other)
        return view;
    view.Fields = SplitFrame(text);
    if (kind == TFrameKind::Chat) {
        const auto number = ParseFrameNumber(view.Fields[2]);
        if (!number)
            return view;
        view.Number = *number;
    }
    view.Kind = kind;
    return view;
}

// The host a frame speaks for: its sender (M) or the host it announces (S, X).
const std::string *HostOf(const TForwarder::TFrameView &view)
{
    if (view.Kind == TFrameKind::Chat)
        return &view.Fields[3];
    if (view.Kind == TFrameKind::Presence || view.Kind == TFrameKind::Exit)
        return &view.Fields[2];
    return nullptr;
}

// The chat line's datagram, packed, with this bridge's number.
std::string ChatText(std::uint32_t number, const TFrameFields &fields)
{
    return RelayedChatFrame(number, fields[3], fields[4], fields[5]);
}

// splitmix64: the seed spread over this run's starting values.
std::uint64_t Mix(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

} // namespace

TForwarder::TForwarder(TForwarderSettings settings, IUdpEndpoint &endpoint,
                       IBrokerPublisher &broker, const ITickSource &tick)
    : m_settings(std::move(settings)), m_localAddress(ParseIpv4(m_settings.Self.Address)),
      m_endpoint(endpoint), m_broker(broker), m_tick(tick), m_sources(kMaxSources),
      m_publishers(kMaxBridges), m_remoteSources(kMaxSources), m_localHosts(kMaxLocalHosts),
      m_seen(kMaxBridges), m_remoteHosts(kMaxRemoteHosts)
{
    m_random = m_settings.Seed;
    m_sequence = Mix(m_random) % kSequenceStart;
    m_nextNumber = static_cast<std::uint32_t>(Mix(m_random) % kNumberLimit);
    const std::uint64_t whole = std::uint64_t(m_settings.RatePerSecond) * kWholeRateFactor * 1000;
    m_wholeSegment = {whole, m_tick.Now()};
}

bool TForwarder::TakeCredit(TBucket &bucket, std::uint32_t rate, std::uint32_t now) const
{
    const std::uint64_t capacity = std::uint64_t(rate) * 1000;
    const std::uint64_t elapsed = static_cast<std::uint32_t>(now - bucket.Tick);
    bucket.Credit = std::min(capacity, bucket.Credit + elapsed * rate);
    bucket.Tick = now;
    if (bucket.Credit < 1000)
        return false;
    bucket.Credit -= 1000;
    return true;
}

bool TForwarder::TakeCredit(TLruTable<TBucket> &table, const std::string &key, std::uint32_t rate)
{
    const std::uint32_t now = m_tick.Now();
    TBucket &bucket = table.FindOrInsert(key, TBucket{std::uint64_t(rate) * 1000, now});
    return TakeCredit(bucket, rate, now);
}

void TForwarder::OnSegmentBurst(const std::vector<TDatagram> &burst)
{
    // Decided under the lock, published outside it: the broker's own
    // thread may be waiting for this lock in OnBrokerMessage.
    std::vector<std::pair<std::string, int>> out;
    {
        const std::lock_guard lock(m_mutex);
        const std::uint32_t whole = m_settings.RatePerSecond * kWholeRateFactor;
        for (const TDatagram &datagram : burst) {
            const auto source = ParseIpv4(datagram.PeerAddress);
            if (!source || !InNetwork(m_settings.Self, *source)) {
                ++m_counters.Foreign;
                continue;
            }
            if (!datagram.Data.empty() && datagram.PeerAddress != m_settings.Self.Address &&
                std::find(m_probes.begin(), m_probes.end(), datagram.Data) != m_probes.end()) {
                SecondBridge(datagram.PeerAddress);
                continue;
            }
            const TFrameView view = Classify(datagram.Data);
            if (view.Kind == TFrameKind::Other)
                continue;
            if (FromBridge(datagram.PeerAddress)) {
                ++m_counters.Relays;
                continue;
            }
            if (const std::string *host = HostOf(view); host != nullptr && !host->empty())
                m_localHosts.FindOrInsert(*host, 0) = m_tick.Now();
            if (m_join != TJoin::Bridged)
                continue;
            if (view.Kind == TFrameKind::Command && !m_settings.ForwardCommands)
                continue;
            if (!TakeCredit(m_sources, datagram.PeerAddress, m_settings.RatePerSecond)) {
                ++m_counters.OverRate;
                if (m_heldBack.size() < kMaxSources || m_heldBack.count(datagram.PeerAddress))
                    ++m_heldBack[datagram.PeerAddress];
                else
                    ++m_heldBackElsewhere;
                continue;
            }
            if (!TakeCredit(m_wholeSegment, whole, m_tick.Now())) {
                ++m_counters.OverRate;
                ++m_heldBackWhole;
                continue;
            }
            TEnvelope envelope{m_settings.BridgeId, m_sequence++, datagram.PeerAddress,
                               datagram.Data};
            out.emplace_back(EncodeEnvelope(envelope), view.Kind == TFrameKind::Presence ? 0 : 1);
        }
    }
    std::uint64_t published = 0;
    for (const auto &[payload, qos] : out)
        published += m_broker.Publish(payload, qos) ? 1 : 0;
    const std::lock_guard lock(m_mutex);
    m_counters.Published += published;
    m_counters.Unsent += out.size() - published;
}

TForwarder::TBrokerEvent TForwarder::OnBrokerMessage(std::string_view topic,
                                                     std::string_view payload, bool retained)
{
    const TTopicName name = ParseTopic(m_settings.TopicRoot, topic);
    if (name.Kind == TTopicKind::Other)
        return TBrokerEvent::None;
    if (name.Kind == TTopicKind::Data) {
        if (name.Id == m_settings.BridgeId)
            return TBrokerEvent::None;
        std::optional<std::string> bytes;
        std::vector<std::string> gathered;
        {
            const std::lock_guard lock(m_mutex);
            bytes = OnBrokerData(name.Id, payload);
            if (m_gathered.size() >= kGatherMost)
                gathered = TakeGathered();
        }
        BroadcastHere(gathered);
        if (bytes) {
            try {
                m_endpoint.Broadcast(*bytes, kChatPort);
            } catch (const EPlatformError &error) {
                // The segment's socket refused one datagram; the next may pass.
                NoteFault(TFaultSite::SegmentBroadcast, error.what());
            }
        }
        return TBrokerEvent::None;
    }
    if (name.Id == m_settings.BridgeId) {
        // A retained one is what this bridge announced before (a broker
        // that kept it across a restart): the new announcement replaces it.
        const std::lock_guard lock(m_mutex);
        if (retained)
            return TBrokerEvent::None;
        if (payload.empty())
            return m_echoSeen ? TBrokerEvent::Cleared : TBrokerEvent::None;
        if (m_echoSeen)
            return TBrokerEvent::None;
        m_echoSeen = true;
        return TBrokerEvent::Echo;
    }
    std::vector<std::string> goodbyes;
    {
        const std::lock_guard lock(m_mutex);
        OnAnnouncement(name.Id, payload, goodbyes);
    }
    SayGoodbye(goodbyes);
    return TBrokerEvent::None;
}

void TForwarder::OnAnnouncement(const std::string &id, std::string_view payload,
                                std::vector<std::string> &goodbyes)
{
    if (payload.empty()) {
        m_bridges.erase(id);
        m_seen.Erase(id);
        goodbyes = TakeRemoteHosts(&id);
        return;
    }
    const auto info = DecodeAnnouncement(payload);
    if (!info) {
        ++m_counters.Refused;
        return;
    }
    const auto found = m_bridges.find(id);
    if (found == m_bridges.end() && m_bridges.size() >= kMaxBridges) {
        ++m_counters.Refused;
        if (m_noticed.size() < kMaxBridges && m_noticed.insert(id).second)
            Notice("ignored the announcement of " + id + ": already " +
                   std::to_string(kMaxBridges) + " bridges");
        return;
    }
    m_bridges[id] = *info;
    if (info->Segment == m_settings.Self.Segment && m_noticed.size() < kMaxBridges &&
        m_noticed.insert(id).second)
        Notice("bridge " + id + " at " + info->Address + " calls its segment " + info->Segment +
               " too: give each segment a name of its own");
}

std::optional<std::string> TForwarder::OnBrokerData(const std::string &id,
                                                    std::string_view payload)
{
    if (m_join != TJoin::Bridged)
        return std::nullopt;
    const auto publisher = m_bridges.find(id);
    if (publisher == m_bridges.end()) {
        ++m_counters.Refused;
        return std::nullopt;
    }
    // Each other bridge's bound first, before anything of its message is
    // read: a flood from one login costs this bridge little per message,
    // so that it keeps up with the others' lines behind it on the broker.
    if (!TakeCredit(m_publishers, id, m_settings.RatePerSecond * kWholeRateFactor)) {
        ++m_counters.OverBroadcastRate;
        ++m_heldBackFrom[id];   // ids are announced ones: at most kMaxBridges
        return std::nullopt;
    }
    const auto envelope = DecodeEnvelope(payload);
    // A bridge speaks only on its own topic, under its own id.
    if (!envelope || envelope->BridgeId != id) {
        ++m_counters.Refused;
        return std::nullopt;
    }
    if (!FirstDelivery(id, envelope->Sequence)) {
        ++m_counters.Redelivered;
        return std::nullopt;
    }
    // A bridge never publishes what it broadcast; should one do so all
    // the same, it goes no further.
    if (envelope->Source == publisher->second.Address) {
        ++m_counters.Relays;
        return std::nullopt;
    }
    const TFrameView view = Classify(envelope->Datagram);
    if (view.Kind == TFrameKind::Other ||
        (view.Kind == TFrameKind::Command && !m_settings.ForwardCommands)) {
        ++m_counters.Refused;
        return std::nullopt;
    }
    // A host heard on this segment lives here: what another segment says
    // in its name (a leave, above all) is not broadcast.
    if (const std::string *host = HostOf(view); host != nullptr) {
        if (const std::uint32_t *heard = m_localHosts.Find(*host);
            heard != nullptr && m_tick.Now() - *heard < kListedForMs) {
            ++m_counters.Impostors;
            return std::nullopt;
        }
    }
    if (!TakeCredit(m_remoteSources, id + " " + envelope->Source, m_settings.RatePerSecond)) {
        ++m_counters.OverBroadcastRate;
        ++m_heldBackFrom[id];
        return std::nullopt;
    }
    std::string bytes;
    if (view.Kind == TFrameKind::Presence || view.Kind == TFrameKind::Exit)
        TrackRemoteHost(view.Kind, view.Fields[2], id);
    if (view.Kind == TFrameKind::Presence) {
        if (m_gathered.empty())
            m_gatheredSince = m_tick.Now();
        m_gathered.push_back({view.Fields[2], id, envelope->Datagram});
        return std::nullopt;
    }
    // A leave goes at once, and the host's gathered presence with it, which
    // would list it again after its leave.
    if (view.Kind == TFrameKind::Exit)
        DropGathered(nullptr, &view.Fields[2]);
    if (view.Kind == TFrameKind::Chat) {
        auto renumbered = Renumbered(view, id, envelope->Source);
        if (!renumbered)
            return std::nullopt;
        bytes = std::move(*renumbered);
    } else {
        bytes = envelope->Datagram;
    }
    ++m_counters.Broadcast;
    return bytes;
}

// A line gets the number that its last earlier copy got (a repeat: the
// same number from the same address as a line before it), else a new one.
// Receivers here then drop the repeat exactly when their last shown line
// is that earlier copy, as receivers on its own segment do; a new line
// never gets the number of the line before it.
std::optional<std::string> TForwarder::Renumbered(const TFrameView &view, const std::string &bridgeId,
                                                  const std::string &source)
{
    TLineKey key{bridgeId, view.Number, source};
    if (const auto found = m_numbers.find(key); found != m_numbers.end()) {
        std::string bytes = (ChatText(found->second, view.Fields));
        if (bytes.size() > static_cast<std::size_t>(kBufferSize))
            return std::nullopt;
        ++m_counters.Repeats;
        m_lastNumber = found->second;
        return bytes;
    }
    std::uint32_t number = m_nextNumber;
    m_nextNumber = (m_nextNumber + 1) % kNumberLimit;
    std::string bytes = (ChatText(number, view.Fields));
    if (bytes.size() > static_cast<std::size_t>(kBufferSize)) {
        // A longer number would push a line that fits on its own segment
        // past what receivers take: keep the original number's length.
        std::uint32_t modulus = 1;
        for (std::size_t digits = std::min<std::size_t>(view.Fields[2].size(), 9); digits > 0;
             --digits)
            modulus *= 10;
        number %= modulus;
        if (m_lastNumber == number)
            number = (number + 1) % modulus;
        if (modulus == 1 && m_lastNumber == number)
            return std::nullopt;   // no other number fits
        bytes = (ChatText(number, view.Fields));
        if (bytes.size() > static_cast<std::size_t>(kBufferSize))
            return std::nullopt;
    }
    m_lastNumber = number;
    m_numbers.emplace(key, number);
    m_numberOrder.push_back(std::move(key));
    if (m_numberOrder.size() > kRememberedLines) {
        m_numbers.erase(m_numberOrder.front());
        m_numberOrder.pop_front();
    }
    return bytes;
}

// Only this bridge's own address, and addresses this segment proved to be
// bridges: what the broker says about addresses decides nothing here.
bool TForwarder::FromBridge(const std::string &address) const
{
    return address == m_settings.Self.Address || m_provenBridges.count(address) > 0;
}

bool TForwarder::FirstDelivery(const std::string &bridgeId, std::uint64_t sequence)
{
    TSeen *seen = m_seen.Find(bridgeId);
    const auto fresh = [&] {
        TSeen start;
        start.Highest = sequence;
        start.Window.set(0);
        return start;
    };
    if (seen == nullptr) {
        m_seen.FindOrInsert(bridgeId, fresh());
        return true;
    }
    const std::size_t window = seen->Window.size();
    if (sequence > seen->Highest) {
        const std::uint64_t shift = sequence - seen->Highest;
        if (shift >= kEpochJump) {
            *seen = fresh();
            return true;
        }
        seen->Window = shift >= window ? decltype(seen->Window)() : seen->Window << shift;
        seen->Window.set(0);
        seen->Highest = sequence;
        return true;
    }
    const std::uint64_t age = seen->Highest - sequence;
    if (age >= kEpochJump) {
        *seen = fresh();
        return true;
    }
    // Older than the window: long overtaken, taken for a duplicate.
    if (age >= window || seen->Window.test(age))
        return false;
    seen->Window.set(age);
    return true;
}

void TForwarder::Connected()
{
    const std::lock_guard lock(m_mutex);
    m_bridges.clear();
    m_noticed.clear();
    m_echoSeen = false;
    m_join = TJoin::Away;
    m_sayBridged = false;
}

std::optional<std::string> TForwarder::ProbePayload()
{
    char name[32];
    std::snprintf(name, sizeof name, "~probe-%016llx",
                  static_cast<unsigned long long>(Mix(m_random)));
    m_probes[1] = std::move(m_probes[0]);
    m_probes[0] = ExitFrame(name);
    m_probedAt = m_tick.Now();
    return EncodeEnvelope({m_settings.BridgeId, m_sequence++, kProbeSource, m_probes[0]});
}

void TForwarder::Joined()
{
    std::optional<std::string> probe;
    {
        const std::lock_guard lock(m_mutex);
        if (m_join != TJoin::Away)
            return;
        m_joinedAt = m_tick.Now();
        if (m_everBridged) {
            m_join = TJoin::Bridged;
            m_sayBridged = true;
        } else {
            m_join = TJoin::Probing;
        }
        probe = ProbePayload();
    }
    m_broker.Publish(*probe, 1);
}

TForwarder::TPollResult TForwarder::Poll()
{
    TPollResult result;
    std::optional<std::string> probe;
    std::vector<std::string> gathered;
    {
        const std::lock_guard lock(m_mutex);
        const std::uint32_t now = m_tick.Now();
        if (m_fatal && !m_fatalSaid) {
            m_fatalSaid = true;
            result.Fatal = m_fatal;
            return result;
        }
        if (m_fatal)
            return result;
        if (m_join == TJoin::Probing && now - m_joinedAt >= kProbeMs) {
            m_join = TJoin::Bridged;
            m_everBridged = true;
            m_sayBridged = true;
        }
        if (m_join == TJoin::Bridged && now - m_probedAt >= kProbeEveryMs)
            probe = ProbePayload();
        result.Bridged = m_sayBridged;
        m_sayBridged = false;
        if (!m_gathered.empty()) {
            const std::uint32_t waited = now - m_gatheredSince;
            if (waited >= kGatherMs)
                gathered = TakeGathered();
            else
                result.NextInMs = kGatherMs - waited;
        }
    }
    if (probe)
        m_broker.Publish(*probe, 1);
    BroadcastHere(gathered);
    return result;
}

void TForwarder::SendGathered()
{
    std::vector<std::string> gathered;
    {
        const std::lock_guard lock(m_mutex);
        gathered = TakeGathered();
    }
    BroadcastHere(gathered);
}

std::vector<std::string> TForwarder::TakeGathered()
{
    std::vector<std::string> datagrams;
    datagrams.reserve(m_gathered.size());
    for (TGathered &gathered : m_gathered)
        datagrams.push_back(std::move(gathered.Datagram));
    m_gathered.clear();
    m_counters.Broadcast += datagrams.size();
    return datagrams;
}

// Those of one bridge's segment, or one host's, or all.
void TForwarder::DropGathered(const std::string *bridgeId, const std::string *name)
{
    std::erase_if(m_gathered, [&](const TGathered &gathered) {
        return (bridgeId == nullptr || gathered.BridgeId == *bridgeId) &&
               (name == nullptr || gathered.Name == *name);
    });
}

void TForwarder::BroadcastHere(const std::vector<std::string> &datagrams)
{
    if (datagrams.empty())
        return;
    try {
        m_endpoint.BroadcastEach(datagrams, kChatPort);
    } catch (const EPlatformError &error) {
        // The segment's socket refused one; the next round may pass.
        NoteFault(TFaultSite::SegmentBroadcast, error.what());
    }
}

void TForwarder::SecondBridge(const std::string &address)
{
    if (m_fatal || (m_provenBridges.size() >= 16 && !m_provenBridges.count(address)))
        return;
    const bool first = m_provenBridges.insert(address).second;
    std::string who = "another bridge at " + address;
    for (const auto &[id, info] : m_bridges) {
        if (info.Address == address) {
            who = "another bridge (" + id + " at " + address + ", segment " + info.Segment + ")";
            break;
        }
    }
    const std::string proof = " broadcast this bridge's probe on segment " +
                              m_settings.Self.Segment + " (" + m_settings.Self.Address + ")";
    const auto theirs = ParseIpv4(address);
    // A bridge that has been forwarding stays when the other has the
    // higher address; the other one, hearing this one's probe, stops.
    if (!m_everBridged || !m_localAddress || !theirs || *m_localAddress > *theirs) {
        m_fatal = who + " already serves this segment: it" + proof +
                  "; every line would show twice";
        return;
    }
    if (first)
        Notice(who + proof + ": it should stop, as it has the higher address");
}

void TForwarder::BrokerLost()
{
    std::vector<std::string> names;
    {
        const std::lock_guard lock(m_mutex);
        m_join = TJoin::Away;
        m_echoSeen = false;
        names = TakeRemoteHosts(nullptr);
    }
    SayGoodbye(names);
}

void TForwarder::TrackRemoteHost(TFrameKind kind, const std::string &name, const std::string &bridgeId)
{
    if (kind == TFrameKind::Exit) {
        m_remoteHosts.Erase(name);
        return;
    }
    m_remoteHosts.FindOrInsert(name, {}) = {bridgeId, m_tick.Now()};
}

// The remote hosts still listed here (of one bridge's segment, or of all).
std::vector<std::string> TForwarder::TakeRemoteHosts(const std::string *bridgeId)
{
    const std::uint32_t now = m_tick.Now();
    DropGathered(bridgeId, nullptr);
    std::vector<std::string> names;
    m_remoteHosts.EraseIf([&](const auto &entry) {
        if (bridgeId != nullptr && entry.second.BridgeId != *bridgeId)
            return false;
        if (now - entry.second.Tick < kListedForMs)
            names.push_back(entry.first);
        return true;
    });
    std::sort(names.begin(), names.end());
    return names;
}

void TForwarder::SayGoodbye(const std::vector<std::string> &names)
{
    std::vector<std::string> frames;
    frames.reserve(names.size());
    for (const std::string &name : names)
        frames.push_back(ExitFrame(name));
    BroadcastHere(frames);
}

void TForwarder::Notice(std::string text)
{
    if (m_notices.size() < kMaxNotices)
        m_notices.push_back(std::move(text));
}

std::vector<std::string> TForwarder::TakeNotices()
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> notices;
    notices.swap(m_notices);
    return notices;
}

TForwarderCounters TForwarder::Counters() const
{
    const std::lock_guard lock(m_mutex);
    return m_counters;
}

std::vector<std::string> TForwarder::TakeRateReport()
{
    std::map<std::string, std::uint64_t> heldBack;
    std::uint64_t elsewhere = 0;
    std::uint64_t whole = 0;
    std::map<std::string, std::uint64_t> fromBridges;
    {
        const std::lock_guard lock(m_mutex);
        heldBack.swap(m_heldBack);
        fromBridges.swap(m_heldBackFrom);
        std::swap(elsewhere, m_heldBackElsewhere);
        std::swap(whole, m_heldBackWhole);
    }
    std::vector<std::string> lines;
    for (const auto &[source, count] : heldBack)
        lines.push_back(std::to_string(count) + " from " + source);
    if (elsewhere > 0)
        lines.push_back(std::to_string(elsewhere) + " from other sources");
    if (whole > 0)
        lines.push_back(std::to_string(whole) + " over the whole segment's bound of " +
                        std::to_string(m_settings.RatePerSecond * kWholeRateFactor));
    for (const auto &[id, count] : fromBridges)
        lines.push_back(std::to_string(count) + " from bridge " + id);
    return lines;
}

} // namespace corvella::bridge
