/*
 * Checks the two formatters behind the JSON output: JsonString, which quotes single-byte text as
 * pure ASCII, and IsoTime, which prints a UTC time with three decimals.
 */
#include "cli/Json.h"

#include <gtest/gtest.h>

namespace corvella {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsTheRest)
{
    struct TRow { std::string In; std::string Out; };
    // The row with a NUL passes its length of 3, because a string built from the bare literal
    // would stop at the first byte.
    const TRow rows[] = {
        {"", R"("")"},
        {"hello | world", R"("hello | world")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"/", R"("/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", R"("\u007f")"},
        // Single-byte text: each byte is the Latin-1 character of its code.
        {"caf\xe9 \xb5 \xff \x80", R"("caf\u00e9 \u00b5 \u00ff \u0080")"},
    };
    for (const TRow &row : rows)
        EXPECT_EQ(JsonString(row.In), row.Out) << row.Out;
}

TEST(JsonString, OutputIsPlainPrintableAscii)
{
    std::string all;
    // An int counter, because a char could not reach 256 and the loop would not end.
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned, they fail the second.
    for (const char c : JsonString(all))
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(static_cast<unsigned char>(c));
}

TEST(IsoTime, UtcWithMilliseconds)
{
    using namespace std::chrono;
    const sys_days day = 2026y / December / 21;
    EXPECT_EQ(IsoTime(system_clock::time_point(day + 3h + 4min + 5s + 678ms)),
              "2026-12-21T03:04:05.678Z");
    EXPECT_EQ(IsoTime(system_clock::time_point(day)), "2026-12-21T00:00:00.000Z");
    // Sub-millisecond parts are cut, not rounded up into the next second.
    EXPECT_EQ(IsoTime(system_clock::time_point(day + 999999us)), "2026-12-21T00:00:00.999Z");
    // This is 750 ms before the epoch. Cutting toward zero would land on second 0 with a negative
    // remainder, so the split has to round down.
    EXPECT_EQ(IsoTime(system_clock::time_point(sys_days(1969y / December / 31) + 23h + 59min + 59s
                                               + 250ms)),
              "1969-12-31T23:59:59.250Z");
}

} // namespace
} // namespace corvella
