#include "bridge/Forwarder.h"

#include "components/Faults.h"
#include "platform/PlatformError.h"
#include "platform/TickSource.h"
#include "wire/Frame.h"

#include <algorithm>

namespace corvella::bridge {

namespace {

// The most sources the rate table holds; a flood of forged addresses
// beyond it is held back as a whole rather than growing the table.
constexpr std::size_t kMaxSources = 4096;
constexpr std::size_t kMaxPublishers = 256;
constexpr std::size_t kMaxRemoteHosts = 16384;
// Receivers drop a host 2 s after its last S frame, sweeping every 1.5 s.
constexpr std::uint32_t kListedForMs = 3500;
// Lines whose numbers a repeat can still get.
constexpr std::size_t kRememberedLines = 4096;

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

std::string ChatText(std::uint32_t number, const TFrameFields &fields)
{
    return RelayedChatFrame(number, fields[3], fields[4], fields[5]);
}

} // namespace

TForwarder::TForwarder(TForwarderSettings settings, IUdpEndpoint &endpoint,
                       IBrokerPublisher &broker, const ITickSource &tick)
    : m_settings(std::move(settings)), m_endpoint(endpoint), m_broker(broker), m_tick(tick)
{
}

void TForwarder::OnSegmentBurst(const std::vector<TDatagram> &burst)
{
    // Decided under the lock, published outside it: the broker's own
    // thread may be waiting for this lock in OnBrokerData.
    std::vector<std::pair<std::string, int>> out;
    {
        const std::lock_guard lock(m_mutex);
        for (const TDatagram &datagram : burst) {
            const TFrameView view = Classify(datagram.Data);
            if (view.Kind == TFrameKind::Other)
                continue;
            if (FromBridge(datagram.PeerAddress)) {
                ++m_counters.Relays;
                continue;
            }
            if (view.Kind == TFrameKind::Command && !m_settings.ForwardCommands)
                continue;
            if (!WithinRate(datagram.PeerAddress)) {
                ++m_counters.OverRate;
                if (m_heldBack.size() < kMaxSources || m_heldBack.count(datagram.PeerAddress))
                    ++m_heldBack[datagram.PeerAddress];
                else
                    ++m_heldBackElsewhere;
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

void TForwarder::OnBrokerData(std::string_view payload)
{
    const auto envelope = DecodeEnvelope(payload);
    if (!envelope || envelope->BridgeId == m_settings.BridgeId)
        return;
    std::string bytes;
    {
        const std::lock_guard lock(m_mutex);
        if (!FirstDelivery(envelope->BridgeId, envelope->Sequence)) {
            ++m_counters.Redelivered;
            return;
        }
        // A bridge never publishes what a bridge broadcast; should one
        // do so all the same, it goes no further.
        if (FromBridge(envelope->Source)) {
            ++m_counters.Relays;
            return;
        }
        const TFrameView view = Classify(envelope->Datagram);
        if (view.Kind == TFrameKind::Other || (view.Kind == TFrameKind::Command && !m_settings.ForwardCommands))
            return;
        if (view.Kind == TFrameKind::Presence || view.Kind == TFrameKind::Exit)
            TrackRemoteHost(view.Kind, view.Fields[2], envelope->BridgeId);
        if (view.Kind == TFrameKind::Chat) {
            const auto rewritten =
                Rewritten(view, NumberFor(envelope->BridgeId, view.Number, envelope->Source));
            if (!rewritten)
                return;
            bytes = *rewritten;
        } else {
            bytes = envelope->Datagram;
        }
        ++m_counters.Broadcast;
    }
    try {
        m_endpoint.Broadcast(bytes, kChatPort);
    } catch (const EPlatformError &error) {
        // The segment's socket refused one datagram; the next may pass.
        NoteFault(TFaultSite::SegmentBroadcast, error.what());
    }
}

// A line gets the number that its last earlier copy got (a repeat: the
// same number from the same address as a line before it), else a new one.
// Receivers here then drop the repeat exactly when their last shown line
// is that earlier copy, as receivers on its own segment do.
std::uint32_t TForwarder::NumberFor(const std::string &bridgeId, std::int32_t number,
                                    const std::string &source)
{
    TLineKey key{bridgeId, number, source};
    if (const auto found = m_numbers.find(key); found != m_numbers.end()) {
        ++m_counters.Repeats;
        return found->second;
    }
    const std::uint32_t mine = m_nextNumber;
    m_nextNumber = (m_nextNumber + 1) % kNumberLimit;
    m_numbers.emplace(key, mine);
    m_numberOrder.push_back(std::move(key));
    if (m_numberOrder.size() > kRememberedLines) {
        m_numbers.erase(m_numberOrder.front());
        m_numberOrder.pop_front();
    }
    return mine;
}

std::optional<std::string> TForwarder::Rewritten(const TFrameView &view, std::uint32_t number)
{
    std::string bytes = ChatText(number, view.Fields);
    if (bytes.size() > static_cast<std::size_t>(kBufferSize)) {
        // A longer number would push a line that fits on its own segment
        // past what receivers take: keep the original number's length.
        std::uint32_t modulus = 1;
        for (std::size_t digits = std::min<std::size_t>(view.Fields[2].size(), 9); digits > 0;
             --digits)
            modulus *= 10;
        bytes = ChatText(number % modulus, view.Fields);
        if (bytes.size() > static_cast<std::size_t>(kBufferSize))
            return std::nullopt;
    }
    return bytes;
}

bool TForwarder::FromBridge(const std::string &address) const
{
    if (address == m_settings.LocalAddress)
        return true;
    return std::any_of(m_bridges.begin(), m_bridges.end(),
                       [&](const auto &entry) { return entry.second.Address == address; });
}

bool TForwarder::WithinRate(const std::string &source)
{
    const std::uint32_t now = m_tick.Now();
    const std::uint64_t capacity = std::uint64_t(m_settings.RatePerSecond) * 1000;
    auto found = m_buckets.find(source);
    if (found == m_buckets.end()) {
        if (m_buckets.size() >= kMaxSources) {
            // Sources whose bucket has filled up again are idle: forget them.
            std::erase_if(m_buckets, [&](const auto &entry) {
                const std::uint64_t elapsed = now - entry.second.Tick;
                return entry.second.Credit + elapsed * m_settings.RatePerSecond >= capacity;
            });
            if (m_buckets.size() >= kMaxSources)
                return false;
        }
        found = m_buckets.emplace(source, TBucket{capacity, now}).first;
    }
    TBucket &bucket = found->second;
    const std::uint64_t elapsed = static_cast<std::uint32_t>(now - bucket.Tick);
    bucket.Credit = std::min(capacity, bucket.Credit + elapsed * m_settings.RatePerSecond);
    bucket.Tick = now;
    if (bucket.Credit < 1000)
        return false;
    bucket.Credit -= 1000;
    return true;
}

bool TForwarder::FirstDelivery(const std::string &bridgeId, std::uint64_t sequence)
{
    auto found = m_seen.find(bridgeId);
    if (found == m_seen.end()) {
        if (m_seen.size() >= kMaxPublishers)
            m_seen.erase(m_seen.begin());
        TSeen seen;
        seen.Highest = sequence;
        seen.Window.set(0);
        m_seen.emplace(bridgeId, seen);
        return true;
    }
    TSeen &seen = found->second;
    const std::size_t window = seen.Window.size();
    if (sequence > seen.Highest) {
        const std::uint64_t shift = sequence - seen.Highest;
        seen.Window = shift >= window ? decltype(seen.Window)() : seen.Window << shift;
        seen.Window.set(0);
        seen.Highest = sequence;
        return true;
    }
    const std::uint64_t age = seen.Highest - sequence;
    // Older than the window: long overtaken, taken for a duplicate.
    if (age >= window || seen.Window.test(age))
        return false;
    seen.Window.set(age);
    return true;
}

void TForwarder::BridgeAnnounced(const std::string &id, const TBridgeInfo &info)
{
    const std::lock_guard lock(m_mutex);
    m_bridges[id] = info;
}

void TForwarder::BridgeGone(const std::string &id)
{
    std::vector<std::string> names;
    {
        const std::lock_guard lock(m_mutex);
        m_bridges.erase(id);
        m_seen.erase(id);
        names = TakeRemoteHosts(&id);
    }
    SayGoodbye(names);
}

void TForwarder::BrokerLost()
{
    std::vector<std::string> names;
    {
        const std::lock_guard lock(m_mutex);
        names = TakeRemoteHosts(nullptr);
    }
    SayGoodbye(names);
}

void TForwarder::TrackRemoteHost(TFrameKind kind, const std::string &name, const std::string &bridgeId)
{
    const std::uint32_t now = m_tick.Now();
    if (kind == TFrameKind::Exit) {
        m_remoteHosts.erase(name);
        return;
    }
    if (m_remoteHosts.size() >= kMaxRemoteHosts && !m_remoteHosts.count(name)) {
        std::erase_if(m_remoteHosts,
                      [&](const auto &entry) { return now - entry.second.Tick >= kListedForMs; });
        if (m_remoteHosts.size() >= kMaxRemoteHosts)
            return;
    }
    m_remoteHosts[name] = {bridgeId, now};
}

// The remote hosts still listed here (of one bridge's segment, or of all).
std::vector<std::string> TForwarder::TakeRemoteHosts(const std::string *bridgeId)
{
    const std::uint32_t now = m_tick.Now();
    std::vector<std::string> names;
    for (auto it = m_remoteHosts.begin(); it != m_remoteHosts.end();) {
        if (bridgeId != nullptr && it->second.BridgeId != *bridgeId) {
            ++it;
            continue;
        }
        if (now - it->second.Tick < kListedForMs)
            names.push_back(it->first);
        it = m_remoteHosts.erase(it);
    }
    return names;
}

void TForwarder::SayGoodbye(const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        try {
            m_endpoint.Broadcast(ExitFrame(name), kChatPort);
        } catch (const EPlatformError &error) {
            NoteFault(TFaultSite::SegmentBroadcast, error.what());
        }
    }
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
    {
        const std::lock_guard lock(m_mutex);
        heldBack.swap(m_heldBack);
        std::swap(elsewhere, m_heldBackElsewhere);
    }
    std::vector<std::string> lines;
    for (const auto &[source, count] : heldBack)
        lines.push_back(std::to_string(count) + " from " + source);
    if (elsewhere > 0)
        lines.push_back(std::to_string(elsewhere) + " from other sources");
    return lines;
}

} // namespace corvella::bridge
