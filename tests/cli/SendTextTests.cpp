/*
 * Two tables drive the tests of PrepareSendText and RefusedTargetName. Each row becomes a test of
 * its own: the suite instantiations at the end hand the row to the test body, which makes one call
 * and lets the row's Error choose the check. An empty Error demands a result without an error, a
 * filled one demands an error that contains it. A new case needs only a new row.
 */
#include "cli/SendText.h"

#include <gtest/gtest.h>

namespace corvella {
namespace {

// The defaults let a row give only what matters to it. Designated initializers must follow the
// order of the fields, so moving a field here breaks the rows that set it.
struct TSendTextCase
{
    const char *Name;
    std::string Typed;
    bool Transliterate = false;
    bool Lossy = false;
    std::string Text = {};    // sent, when Error is empty
    std::string Error = {};   // not empty: refused with an error that contains this
};

// GoogleTest finds this overload through the namespace of the row's type; without it a failure
// would show the row as raw bytes.
void PrintTo(const TSendTextCase &row, std::ostream *out) { *out << row.Name; }

class SendTextTest : public testing::TestWithParam<TSendTextCase>
{
};

TEST_P(SendTextTest, SendsOrRefusesAsTheTableSays)
{
    const TSendTextCase &row = GetParam();
    const TSendText result = PrepareSendText(row.Typed, row.Transliterate, row.Lossy);
    if (row.Error.empty()) {
        // An accepted text must come back with no error at all and match to the last byte.
        EXPECT_EQ(result.Error, "");
        EXPECT_EQ(result.Text, row.Text);
    } else {
        // Only a part of the message is sought, so a row can pin the position and the code without
        // repeating the whole wording. The Text of a refused result is not looked at.
        EXPECT_NE(result.Error.find(row.Error), std::string::npos) << "error: " << result.Error;
    }
}

// Positions start at 1 and count characters of the typed text, not bytes: in
// TransliterateEscapeStillRefused the accented letter takes two bytes, so the escape after it is
// byte 3 but character 2. Some literals are split, as in SohInsideRefused, because a hex escape
// takes every hex digit that follows: unsplit, the 01 and the b would make one number.
const TSendTextCase kCases[] = {
    {.Name = "Ascii", .Typed = "say \"hi\" | <b> ~ \\", .Text = "say \"hi\" | <b> ~ \\"},
    // Every control character inside the text, as the windows' entries refuse it.
    {.Name = "TabInsideRefused", .Typed = "a\tb", .Error = "character 2 (U+0009) cannot be sent"},
    {.Name = "BellInsideRefused", .Typed = "bel\ax", .Error = "character 4 (U+0007) cannot be sent"},
    {.Name = "SohInsideRefused", .Typed = "a\x01" "b", .Error = "character 2 (U+0001) cannot be sent"},
    {.Name = "BackspaceInsideRefused", .Typed = "ab\bc", .Error = "character 3 (U+0008) cannot be sent"},
    {.Name = "LineFeedInsideRefused", .Typed = "one\ntwo",
     .Error = "character 4 (U+000A) cannot be sent: a chat line holds no control character (use - to send"},
    // What the send rule trims is not judged: a CRLF line, an escape at the end.
    {.Name = "TrimmedEndsNotJudged", .Typed = "\x1b line\r", .Text = "\x1b line\r"},
    {.Name = "Utf8Refused", .Typed = "caf\xc3\xa9!", .Error = "character 4, \"\xc3\xa9\" (U+00E9), is not ASCII"},
    {.Name = "PositionCountsCharacters", .Typed = "\xc3\xa9t\xc3\xa9", .Error = "character 1,"},
    {.Name = "Latin1Refused", .Typed = "caf\xe9", .Error = "character 4 (the byte \\xe9, not UTF-8)"},
    {.Name = "DeleteRefused", .Typed = "a\x7f", .Error = "character 2 (U+007F) cannot be sent"},
    {.Name = "EscapeInsideRefused", .Typed = "a\x1b[2Kb", .Error = "character 2 (U+001B) cannot be sent"},
    {.Name = "CarriageReturnInsideRefused", .Typed = "a\rBOSS: b", .Error = "character 2 (U+000D)"},
    {.Name = "C1ControlNamedByCodeOnly", .Typed = "a\xc2\x9b", .Error = "character 2 (U+009B) is not ASCII"},
    {.Name = "TransliterateAsciiUnchanged", .Typed = "plain", .Transliterate = true, .Text = "plain"},
    {.Name = "TransliterateNotUtf8", .Typed = "caf\xe9", .Transliterate = true,
     .Error = "character 4 (the byte \\xe9, not UTF-8) has no ASCII form"},
    {.Name = "TransliterateEscapeStillRefused", .Typed = "\xc3\xa9\x1b.", .Transliterate = true,
     .Error = "character 2 (U+001B)"},
    // The one table of the core, the same on every platform.
    {.Name = "TransliterateEntryExample", .Typed = "caf\xc3\xa9 Gr\xc3\xbc\xc3\x9f" "e 5\xe2\x82\xac",
     .Transliterate = true, .Text = "cafe Grusse 5EUR"},
    {.Name = "TransliterateLatinExtendedAndSymbols",
     .Typed = "\xc5\x81\xc3\xb3" "d\xc5\xba \xc5\x92uvre \xe2\x80\x93 1\xc2\xbd\xe2\x80\xa6",
     .Transliterate = true, .Text = "Lodz OEuvre - 1 1/2..."},
    {.Name = "TransliterateAccent", .Typed = "caf\xc3\xa9", .Transliterate = true, .Text = "cafe"},
    {.Name = "TransliterateEuro", .Typed = "5 \xe2\x82\xac", .Transliterate = true, .Text = "5 EUR"},
    {.Name = "TransliterateSeveral", .Typed = "na\xc3\xafve \xe2\x80\x9cq\xe2\x80\x9d \xc3\x9f",
     .Transliterate = true, .Text = "naive \"q\" ss"},
    {.Name = "TransliterateNoAsciiForm", .Typed = "ok \xe4\xb8\xad", .Transliterate = true,
     .Error = "character 4, \"\xe4\xb8\xad\" (U+4E2D), has no ASCII form"},
    {.Name = "TransliterateEmoji", .Typed = "\xf0\x9f\x98\x80", .Transliterate = true,
     .Error = "(U+1F600), has no ASCII form (--transliterate=lossy"},
    // Lossy: "?" where a character has no form, the rest as before.
    {.Name = "LossyNoAsciiForm", .Typed = "build \xe2\x9c\x93 caf\xc3\xa9 \xf0\x9f\x98\x80",
     .Transliterate = true, .Lossy = true, .Text = "build ? cafe ?"},
    {.Name = "LossyNotUtf8", .Typed = "caf\xe9", .Transliterate = true, .Lossy = true, .Text = "caf?"},
    {.Name = "LossyEscapeStillRefused", .Typed = "\xe2\x9c\x93\x1b.", .Transliterate = true, .Lossy = true,
     .Error = "character 2 (U+001B)"},
};

// Unlike the table above, this one has no expected text: a name is either accepted as it stands or
// refused.
struct TTargetCase
{
    const char *Name;
    std::string Target;
    std::string Error;   // empty: the name can be sent
};

void PrintTo(const TTargetCase &row, std::ostream *out) { *out << row.Name; }

class TargetNameTest : public testing::TestWithParam<TTargetCase>
{
};

// A --to name gets the typing rule, never transliterated.
TEST_P(TargetNameTest, RefusesWhatTheTypingRuleRefuses)
{
    // The function answers with the error itself, so an empty string means that the name can be
    // sent.
    const std::string refused = RefusedTargetName(GetParam().Target);
    if (GetParam().Error.empty())
        EXPECT_EQ(refused, "");
    else
        EXPECT_NE(refused.find(GetParam().Error), std::string::npos) << "error: " << refused;
}

// The tilde in Plain is the last printable ASCII character, 0x7E, and is accepted; one higher,
// 0x7F in Delete is refused. In NotUtf8 the stray byte follows P and C and counts as character 3.
const TTargetCase kTargets[] = {
    {.Name = "Plain", .Target = "BRAVO-2.lan~", .Error = ""},
    {.Name = "Accent", .Target = "\xc3\xa9", .Error = "--to: character 1, \"\xc3\xa9\" (U+00E9), is not ASCII"},
    {.Name = "NotUtf8", .Target = "PC\xe9", .Error = "character 3 (the byte \\xe9, not UTF-8) is not ASCII"},
    {.Name = "Tab", .Target = "A\tB", .Error = "--to: character 2 (U+0009) cannot be in a host name"},
    {.Name = "Soh", .Target = "\x01", .Error = "character 1 (U+0001) cannot be in a host name"},
    {.Name = "Delete", .Target = "A\x7f", .Error = "character 2 (U+007F) cannot be in a host name"},
};

// The lambda makes the row's name the end of the test's name, as in
// Cli/TargetNameTest.RefusesWhatTheTypingRuleRefuses/Accent. GoogleTest accepts only letters,
// digits and underscores there, and no name twice in a table.
INSTANTIATE_TEST_SUITE_P(Cli, TargetNameTest, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<TTargetCase> &info) { return info.param.Name; });

INSTANTIATE_TEST_SUITE_P(Cli, SendTextTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TSendTextCase> &info) { return info.param.Name; });

} // namespace
} // namespace corvella
