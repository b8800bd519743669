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
    if (payload.size() > kMaxEnvelope)
        return std::nullopt;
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
    if (payload.size() > kMaxAnnouncement)
        return std::nullopt;
    const auto words = Words(payload, 4);
    if (!words || (*words)[0] != kVersion || (*words)[1] != "A" || !ValidTopicWord((*words)[2]))
        return std::nullopt;
    const std::string_view network = (*words)[3];
    const std::size_t slash = network.find('/');
    if (slash == std::string_view::npos || !ParseIpv4(network.substr(0, slash)))
        return std::nullopt;
    // Unsigned: no sign, digits only.
    const auto prefix = Decimal<unsigned>(network.substr(slash + 1));
    if (!prefix || *prefix > 32 || *prefix < static_cast<unsigned>(kWidestPrefix))
        return std::nullopt;
    return TBridgeInfo{std::string((*words)[2]), std::string(network.substr(0, slash)),
                       static_cast<int>(*prefix)};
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

bool InNetwork(const TBridgeInfo &info, std::uint32_t address)
{
    const auto own = ParseIpv4(info.Address);
    if (!own || info.PrefixLength < 0 || info.PrefixLength > 32)
        return false;
    const std::uint32_t mask =
        info.PrefixLength == 0 ? 0 : ~std::uint32_t(0) << (32 - info.PrefixLength);
    return ((*own ^ address) & mask) == 0;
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

TTopicName ParseTopic(std::string_view root, std::string_view topic)
{
    if (topic.size() <= root.size() || topic.substr(0, root.size()) != root ||
        topic[root.size()] != '/')
        return {};
    topic.remove_prefix(root.size() + 1);
    TTopicName name;
    const std::pair<std::string_view, TTopicKind> kinds[] = {
        {"bridges/", TTopicKind::Announcement}, {"data/", TTopicKind::Data}};
    for (const auto &[word, kind] : kinds) {
        if (topic.substr(0, word.size()) != word)
            continue;
        const std::string_view id = topic.substr(word.size());
        if (!ValidTopicWord(id))
            return {};
        name.Kind = kind;
        name.Id = std::string(id);
    }
    return name;
}

} // namespace corvella::bridge
