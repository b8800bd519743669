/*
 * Checks the wire format from the bits up: packing seven-bit characters into bytes, splitting a
 * frame at its bars, parsing numeric fields, composing frames and classifying them by their first
 * fields. Fixed tables pin exact results, with each row's Name serving as both test name and
 * failure text. Random data goes through the codec and through LiteralPack and LiteralUnpack, a
 * second, slower implementation kept here so that the two can be compared. The generators have
 * fixed seeds, so a failing length fails again on the next run. A deliberate change of the packing
 * rules has to be made in the literal versions and the tables as well.
 */
#include "wire/Frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

namespace corvella {
namespace {

// Reads pairs of digits parted by white space, the form ToHex writes; an empty string gives no
// bytes, and a pair that does not start with a hex digit makes std::stoi throw.
std::string FromHex(std::string_view hex)
{
    std::string bytes;
    std::istringstream in{std::string(hex)};
    std::string pair;
    while (in >> pair)
        bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
    return bytes;
}

std::string ToHex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and index kDigits out of
        // bounds.
        const auto b = static_cast<std::uint8_t>(c);
        if (!hex.empty())
            hex.push_back(' ');
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0xF]);
    }
    return hex;
}

// The packing rules written out step by step, one character at a time: the
// codec's grouped loops must agree with them bit for bit.
std::string LiteralPack(std::string_view text)
{
    std::string out;
    const std::size_t n = text.size();
    // Keeps n - 1 below from wrapping round on an empty text.
    if (n == 0)
        return out;
    const auto c = [&](std::size_t k) { return unsigned{static_cast<std::uint8_t>(text[k])}; };
    // Each byte takes what is left of character k and fills its top with the low bits of the next.
    // For "abc" (61 62 63): 61 with the low bit of 62, which is 0, gives 61; 62 >> 1 is 31, and 63
    // << 6 adds C0, giving F1; the last character leaves 63 >> 2 = 18.
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const std::size_t s = k % 8;
        // At position 7 of each group all seven bits already went into the byte before, so no byte
        // is written: eight characters take seven bytes.
        if (s != 7)
            out.push_back(static_cast<char>(((c(k) >> s) | (c(k + 1) << (7 - s))) & 0xFF));
    }
    // The last character gets a byte even at position 7, where a seven-bit code leaves 0. This is
    // the spare zero that ends "12345678", and it makes the size n - (n - 1) / 8 for any n above
    // 0.
    out.push_back(static_cast<char>(c(n - 1) >> ((n - 1) % 8)));
    return out;
}

std::string LiteralUnpack(std::string_view bytes)
{
    std::string out;
    // How many low bits of the next character already lie in the top of the previous byte; it runs
    // from 0 to 6 and starts over every seven bytes.
    unsigned r = 0;
    const auto p = [&](std::size_t i) { return unsigned{static_cast<std::uint8_t>(bytes[i])}; };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (r == 0) {
            out.push_back(static_cast<char>(p(i) & 0x7F));
            r = 1;
        } else {
            out.push_back(static_cast<char>(((p(i - 1) >> (8 - r)) | (p(i) << r)) & 0x7F));
            // With six bits carried over, this byte gives one bit to the current character and its
            // other seven are a whole character, so the seventh byte yields two.
            if (r == 6) {
                out.push_back(static_cast<char>(p(i) >> 1));
                r = 0;
            } else {
                ++r;
            }
        }
    }
    // Seven bytes unpack to eight characters whether seven or eight were packed. For "1234567" the
    // eighth is a zero made of empty bits and is dropped here; for "12345678" it is the spare byte
    // that is dropped.
    if (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

std::string RandomText(std::mt19937 &rng, std::size_t length, int maxCode)
{
    // Both ends are included: 127 gives seven-bit text, 255 arbitrary bytes.
    std::uniform_int_distribution<int> code(0, maxCode);
    std::string text(length, '\0');
    for (char &c : text)
        c = static_cast<char>(code(rng));
    return text;
}

// A chat frame of exactly `length` characters.
std::string ChatFrame(std::size_t length)
{
    std::string frame = std::string(kMagicWord) + "|M|17|ALPHA| BRAVO |";
    // The length must be at least that of the header, or the unsigned subtraction wraps round to a
    // huge count.
    frame.append(length - frame.size(), 'x');
    return frame;
}

struct TPackCase
{
    const char *Name;
    // A std::string and not a char pointer, because some rows hold zero characters that would end
    // a C string.
    std::string Text;
    const char *Packed;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the row's raw
// bytes.
void PrintTo(const TPackCase &row, std::ostream *os)
{
    *os << row.Name;
}

class PackTable : public ::testing::TestWithParam<TPackCase>
{
};

TEST_P(PackTable, PacksAndUnpacksExactly)
{
    const TPackCase &row = GetParam();
    // Compared as hex, so that a mismatch shows readable bytes.
    EXPECT_EQ(ToHex(SeptetPack(row.Text)), row.Packed);
    EXPECT_EQ(SeptetUnpack(FromHex(row.Packed)), row.Text);
}

using namespace std::string_literals;

// The s suffix keeps the zeros inside the literals. A real zero survives at length 7 because it is
// followed by the empty eighth character, and at length 8 by the spare byte; that later zero is
// the one removed. The names may hold only letters, digits and underscores, as they become part of
// the test names.
INSTANTIATE_TEST_SUITE_P(
    FormatExamples, PackTable,
    ::testing::Values(
        TPackCase{"Empty", "", ""},
        TPackCase{"OneCharIsItself", "A", "41"},
        TPackCase{"Abc", "abc", "61 F1 18"},
        TPackCase{"SevenCharsSevenBytes", "1234567", "31 D9 8C 56 B3 DD 00"},
        TPackCase{"EightCharsEndInSpareZero", "12345678", "31 D9 8C 56 B3 DD 70 00"},
        TPackCase{"NineCharsEightBytes", "123456789", "31 D9 8C 56 B3 DD 70 39"},
        TPackCase{"RealZeroSurvivesAtLength7", "abcdef\0"s, "61 F1 98 5C 36 03 00"},
        TPackCase{"RealZeroSurvivesAtLength8", "abcdefg\0"s, "61 F1 98 5C 36 9F 01 00"},
        TPackCase{"RealZeroSurvivesAtLength15", "abcdefghabcdef\0"s,
                  "61 F1 98 5C 36 9F D1 61 F1 98 5C 36 03 00"}),
    [](const auto &info) { return std::string(info.param.Name); });

// Published 3GPP TS 23.038 / SMS PDU user-data vectors. For texts whose length
// is a multiple of 8 this format adds one 0x00 to the GSM octets; those rows
// take the 8-multiple prefix of a published text, whose GSM octets are the
// published ones up to that point (groups of 8 septets pack independently).
INSTANTIATE_TEST_SUITE_P(
    GsmVectors, PackTable,
    ::testing::Values(
        TPackCase{"hello", "hello", "E8 32 9B FD 06"},
        TPackCase{"hellohello", "hellohello", "E8 32 9B FD 46 97 D9 EC 37"},
        TPackCase{"HowAreYou", "How are you?", "C8 F7 1D 14 96 97 41 F9 77 FD 07"},
        TPackCase{"HelloMyPrettyWorld", "Hello,my pretty world!",
                  "C8 32 9B FD 66 B5 F3 20 B8 BC 4C A7 E7 41 F7 B7 9C 4D 0E 01"},
        TPackCase{"hellohelPlusSpareZero", "hellohel", "E8 32 9B FD 46 97 D9 00"},
        TPackCase{"HelloMyPrettyPlusSpareZero", "Hello,my pretty ",
                  "C8 32 9B FD 66 B5 F3 20 B8 BC 4C A7 E7 41 00"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(SeptetUnpack, RemovesOnlyOneTrailingZero)
{
    EXPECT_EQ(SeptetUnpack(""), "");
    EXPECT_EQ(SeptetUnpack(FromHex("00")), "");
    // Two zero bytes unpack to two zero characters, of which one is removed.
    EXPECT_EQ(SeptetUnpack(FromHex("00 00")), "\0"s);
    // A real trailing 0x00 at lengths 1..6 mod 8 is indistinguishable from
    // the empty top bits of the last byte, and is lost.
    EXPECT_EQ(SeptetUnpack(SeptetPack("ab\0"s)), "ab");
    // The ninth character starts a new group and has the last byte to itself, so a real zero there
    // looks just like the spare one.
    EXPECT_EQ(SeptetUnpack(SeptetPack("abcdefgh\0"s)), "abcdefgh");
}

// The bit is combined by OR: 'b' is 0x62 and becomes 0x63, 'c'. The literals are split because a
// hex escape would otherwise take in the letters after it as further digits.
TEST(SeptetPack, HighBitIsClearedAndCorruptsNextCharacter)
{
    // 0xC1 is 'A' with bit 7 set: that bit becomes bit 0 of 'b'.
    EXPECT_EQ(SeptetUnpack(SeptetPack("\xC1" "bc")), "Acc");
    // At position 7 mod 8 the bit has nowhere to go and the next survives.
    EXPECT_EQ(SeptetUnpack(SeptetPack("1234567\xC1" "b")), "1234567Ab");
}

TEST(SeptetPack, SizeLimitOfOneDatagram)
{
    // 1170 characters take 1170 - 1169 / 8 = 1170 - 146 = 1024 bytes; one more character takes
    // 1025.
    EXPECT_EQ(SeptetPack(ChatFrame(1170)).size(), std::size_t(kBufferSize));
    EXPECT_EQ(SeptetPack(ChatFrame(1171)).size(), std::size_t(kBufferSize) + 1);
    EXPECT_EQ(SeptetUnpack(SeptetPack(ChatFrame(1170))), ChatFrame(1170));
}

TEST(SeptetCodec, RoundTripsEverySevenBitTextLength)
{
    std::mt19937 rng(20240611);
    for (std::size_t length = 1; length <= 1200; ++length) {
        std::string text = RandomText(rng, length, 127);
        // A final zero would be lost at most lengths, as shown above, and fail the round trip for
        // no fault of the codec.
        if (text.back() == '\0')
            text.back() = 'z';
        const std::string packed = SeptetPack(text);
        ASSERT_EQ(packed.size(), length - (length - 1) / 8) << "length " << length;
        ASSERT_EQ(SeptetUnpack(packed), text) << "length " << length;
    }
}

TEST(SeptetCodec, AgreesWithStepByStepRulesOnArbitraryBytes)
{
    std::mt19937 rng(7);
    for (std::size_t length = 0; length <= 300; ++length) {
        // The same bytes serve as text to pack and as packed data to unpack, so this is no round
        // trip. Codes up to 255 also cover the stray high bit.
        const std::string data = RandomText(rng, length, 255);
        ASSERT_EQ(SeptetPack(data), LiteralPack(data)) << "length " << length;
        ASSERT_EQ(SeptetUnpack(data), LiteralUnpack(data)) << "length " << length;
    }
}

TEST(SeptetCodec, InputsBeyondSixteenBitCountsAreHandledWhole)
{
    std::mt19937 rng(3);
    // The first two lie on either side of the signed 16-bit limit; 65536 + 9 would shrink to 9 if
    // a count were cut to 16 bits.
    for (const std::size_t length : {std::size_t{32767}, std::size_t{32768}, std::size_t{65536 + 9}}) {
        const std::string data = RandomText(rng, length, 255);
        const std::string packed = SeptetPack(data);
        EXPECT_EQ(packed.size(), length - (length - 1) / 8);
        EXPECT_EQ(packed, LiteralPack(data));
        EXPECT_EQ(SeptetUnpack(data), LiteralUnpack(data));
    }
}

struct TSplitCase
{
    const char *Name;
    std::string Text;
    TFrameFields Fields;
};

void PrintTo(const TSplitCase &row, std::ostream *os)
{
    *os << row.Name;
}

class SplitTable : public ::testing::TestWithParam<TSplitCase>
{
};

TEST_P(SplitTable, Splits)
{
    EXPECT_EQ(SplitFrame(GetParam().Text), GetParam().Fields);
}

// Only the first five bars separate; the sixth field is all the rest, bars included. In
// "|||||||x|" five bars end five empty fields and "||x|" remains. Missing fields come out empty,
// so a frame with too few bars is not an error here.
INSTANTIATE_TEST_SUITE_P(
    Frames, SplitTable,
    ::testing::Values(
        TSplitCase{"Presence", "Quelmarid|S|ALPHA", {"Quelmarid", "S", "ALPHA", "", "", ""}},
        TSplitCase{"ChatTextKeepsBars", "Quelmarid|M|7|ALPHA||a|b", {"Quelmarid", "M", "7", "ALPHA", "", "a|b"}},
        TSplitCase{"Command", "Quelmarid|C|TEST|||", {"Quelmarid", "C", "TEST", "", "", ""}},
        TSplitCase{"Empty", "", {"", "", "", "", "", ""}},
        TSplitCase{"NoSeparator", "quelmarid", {"quelmarid", "", "", "", "", ""}},
        TSplitCase{"FewerThanFive", "a|b|c", {"a", "b", "c", "", "", ""}},
        TSplitCase{"ExactlyFive", "a|b|c|d|e|", {"a", "b", "c", "d", "e", ""}},
        TSplitCase{"MoreThanFive", "|||||||x|", {"", "", "", "", "", "||x|"}},
        TSplitCase{"NothingTrimmed", " a | b |\0|d|e| f "s, {" a ", " b ", "\0"s, "d", "e", " f "}}),
    [](const auto &info) { return std::string(info.param.Name); });

struct TNumberCase
{
    const char *Name;
    const char *Field;
    // No value means the field is refused, which differs from a parsed 0.
    std::optional<std::int32_t> Value;
};

void PrintTo(const TNumberCase &row, std::ostream *os)
{
    *os << row.Name;
}

class NumberTable : public ::testing::TestWithParam<TNumberCase>
{
};

TEST_P(NumberTable, Parses)
{
    EXPECT_EQ(ParseFrameNumber(GetParam().Field), GetParam().Value);
}

constexpr std::int32_t kMin = INT32_MIN;
constexpr std::int32_t kMax = INT32_MAX;

// The accepted form is leading spaces, at most one sign, an optional hex prefix ($, x or 0x, in
// either case) and then digits up to the very end. Hex gives the 32-bit pattern, so $FFFFFFFF is
// -1, and a sign then negates it; more than eight hex digits are refused even if the first is 0.
// Decimal must fit the signed range with its sign counted: 2147483648 is refused, but -2147483648
// is accepted.
INSTANTIATE_TEST_SUITE_P(
    Fields, NumberTable,
    ::testing::Values(
        TNumberCase{"Plain", "7", 7},
        TNumberCase{"LeadingSpaces", "  7", 7},
        TNumberCase{"PlusSign", "+7", 7},
        TNumberCase{"MinusOne", "-1", -1},
        TNumberCase{"MinusZero", "-0", 0},
        TNumberCase{"PlusZero", "+0", 0},
        TNumberCase{"LeadingZeros", "00012", 12},
        TNumberCase{"Max", "2147483647", kMax},
        TNumberCase{"Min", "-2147483648", kMin},
        TNumberCase{"DollarHex", "$7F", 127},
        TNumberCase{"LowerXHex", "x1F", 31},
        TNumberCase{"UpperXMixedCaseDigits", "X1f", 31},
        TNumberCase{"ZeroUpperX", "0X0", 0},
        TNumberCase{"HexIsBitPattern", "0x80000000", kMin},
        TNumberCase{"AllOnesIsMinusOne", "$FFFFFFFF", -1},
        TNumberCase{"NegatedHex", "-$1", -1},
        TNumberCase{"SpacesSignHex", " +0x10", 16},
        TNumberCase{"Letters", "abc", std::nullopt},
        TNumberCase{"Empty", "", std::nullopt},
        TNumberCase{"OnlySpaces", "   ", std::nullopt},
        TNumberCase{"SignOnly", "-", std::nullopt},
        TNumberCase{"DollarOnly", "$", std::nullopt},
        TNumberCase{"ZeroXOnly", "0x", std::nullopt},
        TNumberCase{"SignedPrefixOnly", "-x", std::nullopt},
        TNumberCase{"AboveMax", "2147483648", std::nullopt},
        TNumberCase{"BelowMin", "-2147483649", std::nullopt},
        TNumberCase{"HugeDecimal", "99999999999999999999999", std::nullopt},
        TNumberCase{"TrailingSpace", "7 ", std::nullopt},
        TNumberCase{"TabNotSpace", "\t7", std::nullopt},
        TNumberCase{"SpaceAfterSign", "- 7", std::nullopt},
        TNumberCase{"DoubleSign", "--7", std::nullopt},
        TNumberCase{"NineHexDigits", "$100000000", std::nullopt},
        TNumberCase{"NineHexDigitsLeadingZero", "$0FFFFFFFF", std::nullopt},
        TNumberCase{"BadHexDigit", "$7G", std::nullopt},
        TNumberCase{"DoublePrefix", "0x$1", std::nullopt},
        TNumberCase{"DecimalWithHexLetter", "12a", std::nullopt}),
    [](const auto &info) { return std::string(info.param.Name); });

// The frames this program sends, each composed in one place.
TEST(FrameComposers, ComposeEveryFrameThisProgramSends)
{
    EXPECT_EQ(PackFrame("|S|PC7"), SeptetPack("Quelmarid|S|PC7"));
    EXPECT_EQ(SeptetUnpack(ProbeFrame()), "Quelmarid|C|TEST|||");
    EXPECT_EQ(SeptetUnpack(PresenceFrame("PC7")), "Quelmarid|S|PC7");
    EXPECT_EQ(SeptetUnpack(ExitFrame("PC7")), "Quelmarid|X|PC7");
    // Qualified, because the one-argument ChatFrame helper above hides the composer of the same
    // name.
    EXPECT_EQ(SeptetUnpack(corvella::ChatFrame(0, "PC7", {}, "hi | there")), "Quelmarid|M|0|PC7||hi | there");
    // Targets are joined by single spaces with one more at each end, while an empty list gives an
    // empty field. The number is written unsigned.
    EXPECT_EQ(SeptetUnpack(corvella::ChatFrame(4294967295u, "PC7", {"delta", "BRAVO"}, "x")),
              "Quelmarid|M|4294967295|PC7| delta BRAVO |x");
    // The bar in the text comes back whole because the text is the last field.
    const TFrameFields fields = SplitFrame(SeptetUnpack(corvella::ChatFrame(7, "PC7", {"A"}, "a|b")));
    EXPECT_EQ(fields[2], "7");
    EXPECT_EQ(fields[4], " A ");
    EXPECT_EQ(fields[5], "a|b");
}

// A received line relayed under another number keeps its targets field as
// it came, even where this program would never compose it so.
TEST(FrameComposers, RelayedChatLineKeepsItsFieldsByteForByte)
{
    // Here the targets are one ready string, and its double space must not be collapsed.
    EXPECT_EQ(SeptetUnpack(RelayedChatFrame(12, "PC7", " A  B ", "x|y")), "Quelmarid|M|12|PC7| A  B |x|y");
    EXPECT_EQ(SeptetUnpack(RelayedChatFrame(0, "", "", "")), "Quelmarid|M|0|||");
    // When the targets already have the composed form, relaying and composing must give the same
    // bytes.
    EXPECT_EQ(RelayedChatFrame(3, "PC7", " A ", "hi"), corvella::ChatFrame(3, "PC7", {"A"}, "hi"));
}

struct THeadCase
{
    const char *Name;
    std::string_view Text;
    TFrameKind Kind;
    // Expected to be empty for every frame of kind Other, even where the text has something in
    // that place.
    std::string_view Field2;
};

class FrameHeadTest : public ::testing::TestWithParam<THeadCase>
{
};

// What every receiver makes of a frame's first fields.
TEST_P(FrameHeadTest, ClassifiesByMagicWordAndKind)
{
    const TFrameHead head = ReadFrameHead(GetParam().Text);
    EXPECT_EQ(head.Kind, GetParam().Kind);
    EXPECT_EQ(head.Field2, GetParam().Field2);
}

// The magic word must match in case, and the kind must be exactly one known capital letter. A
// known kind counts even with nothing after it, as "Quelmarid|S" shows, and the second field ends
// at the next bar.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameHeadTest,
    ::testing::Values(
        THeadCase{"Chat", "Quelmarid|M|7|PC7||hi", TFrameKind::Chat, "7"},
        THeadCase{"Presence", "Quelmarid|S|PC7", TFrameKind::Presence, "PC7"},
        THeadCase{"PresenceWithMore", "Quelmarid|S|PC7|x", TFrameKind::Presence, "PC7"},
        THeadCase{"Exit", "Quelmarid|X|PC7", TFrameKind::Exit, "PC7"},
        THeadCase{"Command", "Quelmarid|C|RESTORE|||", TFrameKind::Command, "RESTORE"},
        THeadCase{"KindOnly", "Quelmarid|S", TFrameKind::Presence, ""},
        THeadCase{"LowerCaseKind", "Quelmarid|m|7|PC7||hi", TFrameKind::Other, ""},
        THeadCase{"LongKind", "Quelmarid|MM|7|PC7||hi", TFrameKind::Other, ""},
        THeadCase{"EmptyKind", "Quelmarid||7", TFrameKind::Other, ""},
        THeadCase{"UnknownKind", "Quelmarid|Q|7", TFrameKind::Other, ""},
        THeadCase{"WrongMagic", "quelmarid|M|7|PC7||hi", TFrameKind::Other, ""},
        THeadCase{"MagicOnly", "Quelmarid", TFrameKind::Other, ""},
        THeadCase{"Empty", "", TFrameKind::Other, ""}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
} // namespace corvella
