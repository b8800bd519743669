#include "wire/Frame.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

// Peers once counted lengths in signed 16 bits, so they never handle more than
// 32 767 characters or bytes. Datagrams are at most kBufferSize bytes, far
// below that; longer local inputs are processed whole by the same rules
// rather than cut or wrapped.

namespace corvella {

namespace {

constexpr std::uint8_t Byte(char c)
{
    return static_cast<std::uint8_t>(c);
}

void StoreLittleEndian(std::uint64_t word, char *out)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &word, 8);
    } else {
        for (std::size_t j = 0; j < 8; ++j)
            out[j] = static_cast<char>(word >> (8 * j));
    }
}

// Packs 8 characters into 7 bytes. Characters are deliberately not masked:
// bit 7 of a character lands in bit 0 of the next one, as every peer's
// packer does. Writes 8 bytes: the eighth is scratch, overwritten by what
// follows (the output always has at least one byte after a full group).
void PackGroup(const char *in, char *out)
{
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < 8; ++s)
        bits |= std::uint64_t{Byte(in[s])} << (7 * s);
    StoreLittleEndian(bits, out);
}

// Unpacks 7 bytes into 8 7-bit characters.
void UnpackGroup(const char *in, char *out)
{
    std::uint64_t bits = 0;
    for (std::size_t j = 0; j < 7; ++j)
        bits |= std::uint64_t{Byte(in[j])} << (8 * j);
    std::uint64_t chars = 0;
    for (std::size_t s = 0; s < 8; ++s)
        chars |= ((bits >> (7 * s)) & 0x7F) << (8 * s);
    StoreLittleEndian(chars, out);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string SeptetPack(std::string_view text)
{
    const std::size_t n = text.size();
    if (n == 0)
        return {};
    const std::size_t full = n / 8;
    const std::size_t rest = n % 8;
    // A text of a multiple of 8 characters still gets its final byte
    // c[n-1] >> 7, which is 0x00: peers expect it.
    std::string out(n - (n - 1) / 8, '\0');
    char *o = out.data();
    for (std::size_t g = 0; g < full; ++g, o += 7)
        PackGroup(text.data() + 8 * g, o);
    if (rest != 0) {
        // A short last group packs as if padded with 0x00 characters, and
        // keeps as many bytes as it has characters.
        char in[8] = {};
        char packed[8];
        std::memcpy(in, text.data() + 8 * full, rest);
        PackGroup(in, packed);
        std::memcpy(o, packed, rest);
    } else {
        *o = static_cast<char>(Byte(text[n - 1]) >> 7);
    }
    return out;
}

std::string SeptetUnpack(std::string_view bytes)
{
    const std::size_t m = bytes.size();
    if (m == 0)
        return {};
    const std::size_t full = m / 7;
    const std::size_t rest = m % 7;
    std::string out(m + full, '\0');
    char *o = out.data();
    for (std::size_t g = 0; g < full; ++g, o += 8)
        UnpackGroup(bytes.data() + 7 * g, o);
    if (rest != 0) {
        char in[7] = {};
        char text[8];
        std::memcpy(in, bytes.data() + 7 * full, rest);
        UnpackGroup(in, text);
        std::memcpy(o, text, rest);
    }
    // Only one spare zero septet can come from packing: drop just that one.
    if (out.back() == '\0')
        out.pop_back();
    return out;
}

TFrameFields SplitFrame(std::string_view text)
{
    TFrameFields fields;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::size_t bar = text.find('|');
        if (bar == std::string_view::npos) {
            fields[i] = text;
            return fields;
        }
        fields[i] = text.substr(0, bar);
        text.remove_prefix(bar + 1);
    }
    fields[5] = text;
    return fields;
}

TFrameHead ReadFrameHead(std::string_view text)
{
    std::array<std::string_view, 3> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t bar = text.find('|');
        fields[i] = text.substr(0, bar);
        if (bar == std::string_view::npos)
            break;
        text.remove_prefix(bar + 1);
    }
    TFrameHead head;
    if (fields[0] != kMagicWord || fields[1].size() != 1)
        return head;
    switch (fields[1][0]) {
    case 'M':
        head.Kind = TFrameKind::Chat;
        break;
    case 'S':
        head.Kind = TFrameKind::Presence;
        break;
    case 'X':
        head.Kind = TFrameKind::Exit;
        break;
    case 'C':
        head.Kind = TFrameKind::Command;
        break;
    default:
        return head;
    }
    head.Field2 = fields[2];
    return head;
}

std::optional<std::int32_t> ParseFrameNumber(std::string_view field)
{
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        ++i;
    }
    const std::string_view body = field.substr(i);
    if (body.empty())
        return std::nullopt;

    std::size_t hexStart = 0;
    if (body[0] == '$' || body[0] == 'x' || body[0] == 'X')
        hexStart = 1;
    else if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X'))
        hexStart = 2;

    if (hexStart != 0) {
        const std::string_view digits = body.substr(hexStart);
        if (digits.empty() || digits.size() > 8)
            return std::nullopt;
        std::uint32_t pattern = 0;
        for (const char c : digits) {
            const int d = HexDigit(c);
            if (d < 0)
                return std::nullopt;
            pattern = (pattern << 4) | static_cast<std::uint32_t>(d);
        }
        // The digits are a 32-bit pattern: the sign negates it modulo 2^32.
        if (negative)
            pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }

    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 31 : std::uint64_t{std::numeric_limits<std::int32_t>::max()};
    std::uint64_t value = 0;
    for (const char c : body) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value))
                    : static_cast<std::int32_t>(value);
}

std::string PackFrame(std::string_view frame)
{
    std::string text;
    text.reserve(kMagicWord.size() + frame.size());
    text.append(kMagicWord).append(frame);
    return SeptetPack(text);
}

std::string ProbeFrame()
{
    return PackFrame("|C|TEST|||");
}

std::string PresenceFrame(std::string_view host)
{
    return PackFrame(std::string("|S|").append(host));
}

std::string ExitFrame(std::string_view host)
{
    return PackFrame(std::string("|X|").append(host));
}

std::string ChatFrame(std::uint32_t number, std::string_view host,
                      const std::vector<std::string> &targets, std::string_view text)
{
    std::string field;
    if (!targets.empty()) {
        field += ' ';
        for (const std::string &target : targets)
            field.append(target).append(" ");
    }
    return RelayedChatFrame(number, host, field, text);
}

std::string RelayedChatFrame(std::uint32_t number, std::string_view host, std::string_view targets,
                             std::string_view text)
{
    std::string frame = "|M|" + std::to_string(number);
    frame.append("|").append(host).append("|").append(targets).append("|").append(text);
    return PackFrame(frame);
}

} // namespace corvella
