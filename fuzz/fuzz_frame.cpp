// Arbitrary datagram payloads through the receive side of the codec:
// unpack, split, read the number field. Any broken invariant aborts.

#include "wire/Frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool IsSevenBit(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    }
    return true;
}

bool RoundTrips(std::string_view text)
{
    return corvella::SeptetUnpack(corvella::SeptetPack(text)) == text;
}

void CheckNumber(const std::string &field)
{
    const auto number = corvella::ParseFrameNumber(field);
    if (!number)
        return;
    const std::string decimal = std::to_string(*number);
    Require(corvella::ParseFrameNumber(decimal) == number, "decimal of a parsed number parses back");
    const bool plain = !field.empty() && field.find_first_not_of("0123456789") == std::string::npos
                       && (field[0] != '0' || field.size() == 1);
    if (plain)
        Require(decimal == field, "plain decimal field gives its own value");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char *>(data), size);

    const std::string text = corvella::SeptetUnpack(payload);
    const std::size_t full = size + size / 7;
    Require(text.size() == full || (size > 0 && text.size() + 1 == full), "unpacked length");
    Require(IsSevenBit(text), "unpacked text is 7-bit");
    if (!text.empty() && text.back() != '\0')
        Require(RoundTrips(text), "unpacked text packs and unpacks back");

    // The payload itself as frame text: the length rule always, the round
    // trip when it is 7-bit and does not end in 0x00.
    Require(corvella::SeptetPack(payload).size() == (size == 0 ? 0 : size - (size - 1) / 8), "packed length");
    if (size > 0 && payload.back() != '\0' && IsSevenBit(payload))
        Require(RoundTrips(payload), "7-bit payload packs and unpacks back");

    const corvella::TFrameFields fields = corvella::SplitFrame(text);
    std::string joined = fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i)
        joined += '|' + fields[i];
    std::size_t bars = 0;
    for (const char c : text)
        bars += c == '|' ? 1 : 0;
    // Fields the text never reaches add one separator each when joined.
    const std::string expected = bars >= 5 ? text : text + std::string(5 - bars, '|');
    Require(joined == expected, "fields joined with '|' give back the text");

    CheckNumber(fields[2]);
    return 0;
}
