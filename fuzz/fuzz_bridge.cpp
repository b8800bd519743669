// The bridge's parsers and its forwarder on fake services: each input is a
// sequence of steps (envelopes, raw payloads and announcements from the
// broker on any topic, bursts heard on the segment from addresses inside
// and outside its network, the probe heard back, the broker lost and
// joined again, clock steps of any size, polls). A fresh forwarder per input.
//
// Invariants, checked at every broadcast and publish:
// - every datagram broadcast on the segment is 1 to 1 024 bytes and a frame
//   receivers read (S, X, or M with a number they accept); C only with
//   --forward-commands;
// - every payload published is an envelope of this bridge's id whose
//   datagram came from the segment (or is the probe), QoS 0 for presence
//   only, no command without --forward-commands;
// - a decoded envelope or announcement encodes back to the same bytes;
// - memory stays bounded: the options set rss and malloc limits far below
//   what unbounded tables would reach, and the tables are filled past their
//   caps by the long runs.

#include "bridge/Envelope.h"
#include "bridge/Forwarder.h"
#include "platform/TickSource.h"
#include "platform/UdpEndpoint.h"
#include "wire/Frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace corvella;
using namespace corvella::bridge;

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

class TReader
{
public:
    TReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool AtEnd() const { return m_pos >= m_size; }
    std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint32_t Word()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | Byte();
        return value;
    }
    std::uint64_t Long() { return (std::uint64_t(Word()) << 32) | Word(); }
    std::string Bytes(std::size_t most)
    {
        const std::size_t length = std::min<std::size_t>(most, (std::size_t(Byte()) << 8) | Byte());
        std::string out;
        while (out.size() < length && !AtEnd())
            out.push_back(static_cast<char>(Byte()));
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

TFrameKind KindOf(const std::string &datagram)
{
    return ReadFrameHead(SeptetUnpack(datagram)).Kind;
}

bool Readable(const std::string &datagram, bool commands)
{
    if (datagram.empty() || datagram.size() > static_cast<std::size_t>(kBufferSize))
        return false;
    const std::string text = SeptetUnpack(datagram);
    const TFrameHead head = ReadFrameHead(text);
    switch (head.Kind) {
    case TFrameKind::Presence:
    case TFrameKind::Exit:
        return true;
    case TFrameKind::Chat:
        return ParseFrameNumber(head.Field2).has_value();
    case TFrameKind::Command:
        return commands;
    case TFrameKind::Other:
        return false;
    }
    return false;
}

class TCheckedEndpoint final : public IUdpEndpoint
{
public:
    explicit TCheckedEndpoint(bool commands) : m_commands(commands) {}
    void SetReadHandler(TReadHandler) override {}
    void Activate() override {}
    void Deactivate() override {}
    void Broadcast(const std::string &bytes, std::uint16_t port) override
    {
        Require(port == kChatPort, "broadcast to the chat port");
        Require(Readable(bytes, m_commands), "every broadcast is a frame receivers read");
    }
    std::string LocalHostName() const override { return "BRIDGE"; }
    int BufferSize() const override { return kBufferSize; }
    std::uint16_t DefaultPort() const override { return kChatPort; }

private:
    const bool m_commands;
};

class TCheckedBroker final : public IBrokerPublisher
{
public:
    explicit TCheckedBroker(bool commands) : m_commands(commands) {}
    bool Publish(const std::string &payload, int qos) override
    {
        const auto envelope = DecodeEnvelope(payload);
        Require(envelope.has_value(), "every publish is an envelope");
        Require(envelope->BridgeId == "self01", "published under this bridge's id");
        Require(Readable(envelope->Datagram, m_commands), "published datagrams are readable");
        const TFrameKind kind = KindOf(envelope->Datagram);
        Require((qos == 0) == (kind == TFrameKind::Presence), "QoS 0 for presence alone");
        if (kind == TFrameKind::Exit)
            LastDatagram = envelope->Datagram;   // the probe, among others
        return Up;
    }
    bool Up = true;
    std::string LastDatagram;

private:
    const bool m_commands;
};

class TFuzzTick final : public ITickSource
{
public:
    std::uint32_t Now() const override { return Ticks; }
    std::uint32_t Ticks = 0;
};

const char *const kIds[] = {"other7", "intruder", "self01", "b-2", "x y", ""};
const char *const kSources[] = {"10.1.0.5", "10.1.0.2", "10.1.0.9", "10.1.1.5",
                                "192.0.2.1", "10.2.0.5", "0.0.0.0", "junk"};

std::string Pick(const char *const *list, std::size_t count, std::uint8_t byte)
{
    return list[byte % count];
}

std::string Frame(TReader &in)
{
    static const char *const kinds[] = {"|S|", "|X|", "|M|", "|C|", "|Q|", "|M|x"};
    std::string text = std::string(kMagicWord) + kinds[in.Byte() % 6];
    if (text.back() == '|' && text[text.size() - 2] == 'M')
        text += std::to_string(static_cast<std::int32_t>(in.Word())) + "|";
    text += in.Bytes(1200);
    return PackFrame(text.substr(kMagicWord.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The parsers alone, on the raw input.
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    if (const auto envelope = DecodeEnvelope(raw))
        Require(EncodeEnvelope(*envelope) == raw, "an envelope encodes back to its bytes");
    if (const auto info = DecodeAnnouncement(raw)) {
        Require(EncodeAnnouncement(*info) == raw, "an announcement encodes back to its bytes");
        Require(info->PrefixLength >= kWidestPrefix && info->PrefixLength <= 32, "prefix 8 to 32");
    }
    ParseTopic("corvella", raw);

    TReader in(data, size);
    const std::uint8_t flags = in.Byte();
    const bool commands = flags & 1;
    TForwarderSettings settings;
    settings.BridgeId = "self01";
    settings.Self = {"east", "10.1.0.2", 24};
    settings.RatePerSecond = 1 + (flags >> 1) * 40;
    settings.ForwardCommands = commands;
    settings.Seed = in.Long();
    TCheckedEndpoint endpoint(commands);
    TCheckedBroker broker(commands);
    TFuzzTick tick;
    TForwarder forwarder(settings, endpoint, broker, tick);
    std::uint64_t sequence = 0;

    for (int step = 0; step < 4096 && !in.AtEnd(); ++step) {
        switch (in.Byte() % 11) {
        case 0: {   // an envelope, well formed, from a chosen bridge and source
            const std::string id = Pick(kIds, 6, in.Byte());
            const std::string topicId = in.Byte() % 4 == 0 ? Pick(kIds, 6, in.Byte()) : id;
            sequence = in.Byte() % 8 == 0 ? in.Long() : sequence + (in.Byte() % 3);
            const std::string source = Pick(kSources, 8, in.Byte());
            const std::string payload = "CVB1 D " + id + " " + std::to_string(sequence) + " " +
                                        source + "\n" + Frame(in);
            forwarder.OnBrokerMessage("corvella/data/" + topicId, payload, false);
            break;
        }
        case 1:   // anything on a data topic
            forwarder.OnBrokerMessage("corvella/data/" + Pick(kIds, 6, in.Byte()), in.Bytes(5000),
                                      in.Byte() & 1);
            break;
        case 2:   // anything on a bridges topic
            forwarder.OnBrokerMessage("corvella/bridges/" + Pick(kIds, 6, in.Byte()), in.Bytes(300),
                                      in.Byte() & 1);
            break;
        case 3: {   // a well-formed announcement
            const std::string id = Pick(kIds, 6, in.Byte());
            const TBridgeInfo info{in.Byte() & 1 ? "east" : "west", Pick(kSources, 5, in.Byte()),
                                   in.Byte() % 40};
            forwarder.OnBrokerMessage("corvella/bridges/" + id, EncodeAnnouncement(info),
                                      in.Byte() & 1);
            break;
        }
        case 4: {   // a burst heard on the segment
            std::vector<TDatagram> burst(1 + in.Byte() % 16);
            for (TDatagram &datagram : burst) {
                datagram.PeerAddress = Pick(kSources, 8, in.Byte());
                datagram.Data = in.Byte() & 1 ? Frame(in) : in.Bytes(1100);
            }
            forwarder.OnSegmentBurst(burst);
            break;
        }
        case 5:   // many sources at once
            for (int i = 0, n = in.Byte(); i < n * 16; ++i)
                forwarder.OnSegmentBurst({{PackFrame("|S|H" + std::to_string(i)),
                                           "10.1.0." + std::to_string(i % 256)}});
            break;
        case 6:
            forwarder.BrokerLost();
            break;
        case 7:   // a new connection, this bridge's echo, joined
            forwarder.Connected();
            if (forwarder.OnBrokerMessage("corvella/bridges/self01", "CVB1 A east 10.1.0.2/24",
                                          false) == TForwarder::TBrokerEvent::Echo)
                forwarder.Joined();
            break;
        case 8: {   // the clock: small steps, big ones, wrapping
            const std::uint8_t how = in.Byte();
            tick.Ticks += how < 200 ? how * 10u : in.Word();
            break;
        }
        case 9:
            if (!broker.LastDatagram.empty() && in.Byte() & 1)   // heard back on the segment
                forwarder.OnSegmentBurst({{broker.LastDatagram, Pick(kSources, 8, in.Byte())}});
            forwarder.Poll();
            forwarder.TakeNotices();
            forwarder.TakeRateReport();
            break;
        case 10:
            broker.Up = !broker.Up;
            break;
        }
    }
    forwarder.BrokerLost();
    return 0;
}
