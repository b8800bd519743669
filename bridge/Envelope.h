#pragma once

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

struct TEnvelope
{
    std::string BridgeId;     // the publishing bridge
    std::uint64_t Sequence = 0;   // per publishing bridge, from 0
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

// Why two bridges serve one segment, or nullopt when they do not: the
// same segment name, or addresses in one network (by either's prefix).
std::optional<std::string> SegmentConflict(const TBridgeInfo &mine, const TBridgeInfo &other);

// Segment names and bridge ids go into topics: letters, digits, '.', '_'
// and '-', 1 to 64 of them.
bool ValidTopicWord(std::string_view word);

} // namespace corvella::bridge
