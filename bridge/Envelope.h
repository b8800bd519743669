#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What bridges put on the broker. Two kinds of message:
//   a datagram heard on a segment:  "CVB1 D <bridge> <seq> <source>\n" + the datagram's bytes
//   a bridge's announcement:        "CVB1 A <segment> <address>/<prefix length>"
// The datagram travels byte for byte; only the receiving bridge decides
// what to broadcast.
namespace corvella::bridge {

// Longer payloads are dropped before anything of them is read: a header
// line of at most 128 bytes and a datagram of at most 1024.
inline constexpr std::size_t kMaxAnnouncement = 127;
inline constexpr std::size_t kMaxEnvelope = 128 + 1024;
// Announced networks wider than this are refused: no segment is a /7.
inline constexpr int kWidestPrefix = 8;

struct TEnvelope
{
    std::string BridgeId;     // the publishing bridge: the login word of its topic
    std::uint64_t Sequence = 0;   // per publishing bridge and run, from a random start
    std::string Source;       // dotted IPv4 of the host that sent the datagram
    std::string Datagram;
};

struct TBridgeInfo
{
    std::string Segment;
    std::string Address;      // dotted IPv4 on its segment
    int PrefixLength = 32;    // of its segment's network
};

std::string EncodeEnvelope(const TEnvelope &envelope);
std::optional<TEnvelope> DecodeEnvelope(std::string_view payload);

std::string EncodeAnnouncement(const TBridgeInfo &info);
std::optional<TBridgeInfo> DecodeAnnouncement(std::string_view payload);

// Dotted IPv4 to a host-order value; nullopt for anything else.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

// Whether address (dotted IPv4) is in the network of info.
bool InNetwork(const TBridgeInfo &info, std::uint32_t address);

// Segment names and bridge ids go into topics: letters, digits, '.', '_'
// and '-', 1 to 64 of them.
bool ValidTopicWord(std::string_view word);

// The broker's topics, under a root (by default "corvella"): each bridge
// writes only under its own login's word, which a pattern ACL enforces.
//   ROOT/bridges/ID  its announcement, retained; its last will clears it
//   ROOT/data/ID     the datagrams it heard on its segment
struct TTopics
{
    std::string Root;
    std::string Id;   // this bridge's: its login (or, without one, its segment)

    std::string Announcement() const { return Root + "/bridges/" + Id; }
    std::string Data() const { return Root + "/data/" + Id; }
    std::string Announcements() const { return Root + "/bridges/+"; }
    std::string AllData() const { return Root + "/data/+"; }
};

enum class TTopicKind { Other, Announcement, Data };
struct TTopicName
{
    TTopicKind Kind = TTopicKind::Other;
    std::string Id;   // a valid topic word
};
// What a topic under root names; Other for anything else, an id that is
// no topic word included.
TTopicName ParseTopic(std::string_view root, std::string_view topic);

} // namespace corvella::bridge
