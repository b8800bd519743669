#include "cli/Args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella {
namespace {

using TCommand = TCliOptions::TCommand;

struct TArgsCase
{
    const char *Name;
    std::vector<std::string> Args;
    TCommand Command = TCommand::Help;
    std::vector<std::string> Targets = {};
    std::string Text = {};
    bool FromStdin = false;
    bool Transliterate = false;
    bool Lossy = false;
    bool Json = false;
    bool Roster = false;
    // Compared for the other commands too, not only for who, so it has to match the parser's own
    // default: a plain listen must also come out with 2000.
    std::uint32_t WaitMs = 2000;
    // Not empty: the parse fails with an error that contains this.
    std::string Error = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TArgsCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const TArgsCase &row, std::ostream *out) { *out << row.Name; }

class ArgsTest : public testing::TestWithParam<TArgsCase>
{
};

TEST_P(ArgsTest, ParsesAsTheTableSays)
{
    const TArgsCase &row = GetParam();
    const TParseResult result = ParseArguments(row.Args);
    if (!row.Error.empty()) {
        EXPECT_NE(result.Error.find(row.Error), std::string::npos) << "error: " << result.Error;
        return;
    }
    ASSERT_EQ(result.Error, "");
    const TCliOptions &o = result.Options;
    EXPECT_EQ(o.Command, row.Command);
    EXPECT_EQ(o.Targets, row.Targets);
    EXPECT_EQ(o.Text, row.Text);
    EXPECT_EQ(o.FromStdin, row.FromStdin);
    EXPECT_EQ(o.Transliterate, row.Transliterate);
    EXPECT_EQ(o.Lossy, row.Lossy);
    EXPECT_EQ(o.Json, row.Json);
    EXPECT_EQ(o.Roster, row.Roster);
    EXPECT_EQ(o.WaitMs, row.WaitMs);
}

const TArgsCase kCases[] = {
    // help and version
    {.Name = "Nothing", .Args = {}, .Error = "no command"},
    {.Name = "Help", .Args = {"--help"}},
    {.Name = "ShortHelp", .Args = {"-h"}},
    {.Name = "HelpAfterCommand", .Args = {"send", "--help"}},
    {.Name = "HelpAfterDashDashIsText", .Args = {"send", "--", "--help"}, .Command = TCommand::Send,
     .Text = "--help"},
    {.Name = "HelpBeforeText", .Args = {"send", "--to", "B", "-h", "hi"}},
    {.Name = "HelpAfterTextIsText", .Args = {"send", "hello", "--help"}, .Command = TCommand::Send,
     .Text = "hello --help"},
    {.Name = "HelpAfterListen", .Args = {"listen", "--json", "--help"}},
    {.Name = "Version", .Args = {"--version"}, .Command = TCommand::Version},
    {.Name = "ShortVersion", .Args = {"-v"}, .Command = TCommand::Version},
    {.Name = "ShortVersionWithExtra", .Args = {"-v", "x"}, .Error = "no arguments"},
    {.Name = "VersionWithExtra", .Args = {"--version", "x"}, .Error = "no arguments"},
    {.Name = "UnknownCommand", .Args = {"talk"}, .Error = "unknown command 'talk'"},
    // send
    {.Name = "SendWords", .Args = {"send", "build", "42", "done"}, .Command = TCommand::Send,
     .Text = "build 42 done"},
    {.Name = "SendKeepsInnerBlanks", .Args = {"send", " a  b "}, .Command = TCommand::Send,
     .Text = " a  b "},
    {.Name = "SendTargetsInOrder", .Args = {"send", "--to", "BRAVO", "--to=ALPHA", "hi"},
     .Command = TCommand::Send, .Targets = {"BRAVO", "ALPHA"}, .Text = "hi"},
    // Once the text has begun, every word is text.
    {.Name = "SendOptionsAfterTextAreText", .Args = {"send", "hi", "--to", "BRAVO", "--transliterate"},
     .Command = TCommand::Send, .Text = "hi --to BRAVO --transliterate"},
    {.Name = "SendTransliterate", .Args = {"send", "--transliterate", "--to", "B", "caf\xc3\xa9"},
     .Command = TCommand::Send, .Targets = {"B"}, .Text = "caf\xc3\xa9", .Transliterate = true},
    {.Name = "SendStdinTransliterate", .Args = {"send", "--transliterate", "-"}, .Command = TCommand::Send,
     .FromStdin = true, .Transliterate = true},
    {.Name = "SendTransliterateLossy", .Args = {"send", "--transliterate=lossy", "ok \xe2\x9c\x93"},
     .Command = TCommand::Send, .Text = "ok \xe2\x9c\x93", .Transliterate = true, .Lossy = true},
    {.Name = "SendTransliterateOtherForm", .Args = {"send", "--transliterate=strict", "x"},
     .Error = "unknown option '--transliterate=strict'"},
    {.Name = "SendDashDashEndsOptions", .Args = {"send", "--to", "B", "--", "--to", "-x"},
     .Command = TCommand::Send, .Targets = {"B"}, .Text = "--to -x"},
    {.Name = "SendStdin", .Args = {"send", "-"}, .Command = TCommand::Send, .FromStdin = true},
    {.Name = "SendStdinWithTargets", .Args = {"send", "--to", "B", "-"}, .Command = TCommand::Send,
     .Targets = {"B"}, .FromStdin = true},
    {.Name = "SendDashAmongWords", .Args = {"send", "a", "-", "b"}, .Command = TCommand::Send,
     .Text = "a - b"},
    {.Name = "SendNoText", .Args = {"send"}, .Error = "no text"},
    {.Name = "SendOnlyTargets", .Args = {"send", "--to", "B"}, .Error = "no text"},
    {.Name = "SendToWithoutValue", .Args = {"send", "--to"}, .Error = "--to needs a host name"},
    {.Name = "SendToEmpty", .Args = {"send", "--to=", "hi"}, .Error = "not a host name"},
    {.Name = "SendToWithSpace", .Args = {"send", "--to", "A B", "hi"}, .Error = "not a host name"},
    // Control and non-ASCII characters are the typing rule's, judged by send.
    {.Name = "SendToControlLeftToTheTypingRule", .Args = {"send", "--to", "A\tB", "--to=\xc3\xa9", "hi"},
     .Command = TCommand::Send, .Targets = {"A\tB", "\xc3\xa9"}, .Text = "hi"},
    {.Name = "SendToWithBar", .Args = {"send", "--to", "A|B", "hi"}, .Error = "not a host name"},
    {.Name = "SendUnknownOption", .Args = {"send", "-5", "degrees"}, .Error = "unknown option '-5'"},
    // Refused with the other control characters, when send judges the text.
    {.Name = "SendLineBreakIsJudgedBySend", .Args = {"send", "one\ntwo"}, .Command = TCommand::Send,
     .Text = "one\ntwo"},
    // After "--", "-" is text.
    {.Name = "SendDashAfterDashDashIsText", .Args = {"send", "--", "-"}, .Command = TCommand::Send, .Text = "-"},
    {.Name = "SendToDashThenDashDashDash", .Args = {"send", "--to", "B", "--", "-"}, .Command = TCommand::Send,
     .Targets = {"B"}, .Text = "-"},
    // What an error quotes is escaped as plain output shows text.
    {.Name = "QuotedNameEscaped", .Args = {"send", "--to", "A\x01 B", "hi"}, .Error = "--to: 'A\\x01 B' is not"},
    {.Name = "QuotedOptionEscaped", .Args = {"send", "-\x1b[2J"}, .Error = "unknown option '-\\e[2J'"},
    {.Name = "QuotedCommandEscaped", .Args = {"talk\r\n"}, .Error = "unknown command 'talk\\r\\n'"},
    {.Name = "QuotedOperandEscaped", .Args = {"listen", "\a"}, .Error = "unexpected '\\x07'"},
    {.Name = "QuotedWaitEscaped", .Args = {"who", "--wait", "1\x7f"}, .Error = "--wait: '1\\x7f' is not"},
    // listen
    {.Name = "Listen", .Args = {"listen"}, .Command = TCommand::Listen},
    {.Name = "ListenJson", .Args = {"listen", "--json"}, .Command = TCommand::Listen, .Json = true},
    {.Name = "ListenJsonRoster", .Args = {"listen", "--roster", "--json"}, .Command = TCommand::Listen,
     .Json = true, .Roster = true},
    {.Name = "ListenRosterAlone", .Args = {"listen", "--roster"}, .Error = "--roster needs --json"},
    {.Name = "ListenOperand", .Args = {"listen", "now"}, .Error = "unexpected 'now'"},
    // who
    {.Name = "Who", .Args = {"who"}, .Command = TCommand::Who},
    {.Name = "WhoWait", .Args = {"who", "--wait", "500"}, .Command = TCommand::Who, .WaitMs = 500},
    {.Name = "WhoWaitEquals", .Args = {"who", "--wait=0"}, .Command = TCommand::Who, .WaitMs = 0},
    {.Name = "WhoWaitDay", .Args = {"who", "--wait", "86400000"}, .Command = TCommand::Who,
     .WaitMs = 86400000},
    {.Name = "WhoWaitTooLong", .Args = {"who", "--wait", "86400001"}, .Error = "not a number"},
    {.Name = "WhoWaitNegative", .Args = {"who", "--wait", "-1"}, .Error = "not a number"},
    {.Name = "WhoWaitText", .Args = {"who", "--wait", "2s"}, .Error = "not a number"},
    {.Name = "WhoWaitMissing", .Args = {"who", "--wait"}, .Error = "--wait needs"},
    {.Name = "WhoOperand", .Args = {"who", "ALPHA"}, .Error = "unexpected 'ALPHA'"},
};

// The row's Name becomes the end of the test's name, so names must be unique and hold only
// letters, digits and underscores; GoogleTest rejects others when it registers the suite.
INSTANTIATE_TEST_SUITE_P(Cli, ArgsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TArgsCase> &info) { return info.param.Name; });

} // namespace
} // namespace corvella
