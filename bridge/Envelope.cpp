#include "bridge/Envelope.h"

#include <charconv>
#include <vector>

namespace corvella::bridge {

namespace {

constexpr std::string_view kVersion = "CVB1";

// The words of a header line separated by single spaces; nullopt when
// there are not exactly `count` of them or one is empty.
std::optional<std::vector<std::string_view>> Words(std::string_view line, std::size_t count)
{
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        words.push_back(line.substr(0, space));
        if (words.back().empty())
            return std::nullopt;
        if (space == std::string_view::npos)
            break;
        line.remove_prefix(space + 1);
        if (line.empty())
            return std::nullopt;
    }
    if (words.size() != count)
        return std::nullopt;
    return words;
}

template <typename T> std::optional<T> Decimal(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    return value;
}

} // namespace

std::string EncodeEnvelope(const TEnvelope &envelope)
{
    std::string out;
    out.reserve(64 + envelope.Datagram.size());
    out.append(kVersion).append(" D ").append(envelope.BridgeId).append(" ");
    out.append(std::to_string(envelope.Sequence)).append(" ").append(envelope.Source).append("\n");
    out.append(envelope.Datagram);
    return out;
}

std::optional<TEnvelope> DecodeEnvelope(std::string_view payload)
{
    const std::size_t end = payload.find('\n');
    if (end == std::string_view::npos || end > 128)
        return std::nullopt;
    const auto words = Words(payload.substr(0, end), 5);
    if (!words || (*words)[0] != kVersion || (*words)[1] != "D" || !ValidTopicWord((*words)[2]) ||
        !ParseIpv4((*words)[4]))
        return std::nullopt;
    const auto sequence = Decimal<std::uint64_t>((*words)[3]);
    if (!sequence)
        return std::nullopt;
    TEnvelope envelope;
    envelope.BridgeId = (*words)[2];
    envelope.Sequence = *sequence;
    envelope.Source = (*words)[4];
    envelope.Datagram = payload.substr(end + 1);
    return envelope;
}

std::string EncodeAnnouncement(const TBridgeInfo &info)
{
    return std::string(kVersion) + " A " + info.Segment + " " + info.Address + "/" +
           std::to_string(info.PrefixLength);
}

std::optional<TBridgeInfo> DecodeAnnouncement(std::string_view payload)
{
    const auto words = Words(payload, 4);
    if (!words || (*words)[0] != kVersion || (*words)[1] != "A" || !ValidTopicWord((*words)[2]))
        return std::nullopt;
    const std::string_view network = (*words)[3];
    const std::size_t slash = network.find('/');
    if (slash == std::string_view::npos || !ParseIpv4(network.substr(0, slash)))
        return std::nullopt;
    const auto prefix = Decimal<int>(network.substr(slash + 1));
    if (!prefix || *prefix > 32)
        return std::nullopt;
    return TBridgeInfo{std::string((*words)[2]), std::string(network.substr(0, slash)), *prefix};
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text)
{
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const auto octet = Decimal<unsigned>(text.substr(0, dot));
        if (!octet || *octet > 255)
            return std::nullopt;
        value = (value << 8) | *octet;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    if (!text.empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> SegmentConflict(const TBridgeInfo &mine, const TBridgeInfo &other)
{
    if (mine.Segment == other.Segment)
        return "it serves segment " + other.Segment + " too";
    const auto a = ParseIpv4(mine.Address);
    const auto b = ParseIpv4(other.Address);
    if (!a || !b)
        return std::nullopt;
    for (const int prefix : {mine.PrefixLength, other.PrefixLength}) {
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
        if (((*a ^ *b) & mask) == 0)
            return "its address " + other.Address + " is in this segment's network " +
                   mine.Address + "/" + std::to_string(mine.PrefixLength);
    }
    return std::nullopt;
}

bool ValidTopicWord(std::string_view word)
{
    if (word.empty() || word.size() > 64)
        return false;
    for (const char c : word) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace corvella::bridge
