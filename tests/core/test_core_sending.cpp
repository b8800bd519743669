// Sending, against the core alone: each refusal as a result value, the
// frame that goes out, the counter and the spacing.

#include "CoreFixture.h"

#include "platform/PlatformError.h"

#include <ostream>

namespace corvella::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks what a line typed by the user turns into: a result status and, only when it is sent, one
// frame. The set-up starts the core, lets three peers announce themselves and clears the recorded
// frames, so every test begins with the same four rows and nothing sent. Tests then pass row
// numbers to Send or names to SendTo. Tick moves only when a test advances it, which makes the
// limit of 1000 ms between lines exact.
class TCoreSending : public TCoreFixture
{
protected:
    void SetUp() override
    {
        StartCore();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a core
        // that did not start.
        ASSERT_TRUE(Started);
        // Announced out of alphabetical order and in mixed case, so list order cannot be mistaken
        // for order of arrival.
        for (const char *peer : {"CHARLIE", "BRAVO", "delta"})
            Deliver(std::string("|S|") + peer);   // rows: Public, BRAVO, CHARLIE, delta
        Endpoint.ClearSent();
    }
    // The rows named, by their row numbers in the list.
    std::vector<int> RowsOf(const std::vector<std::string> &names) const
    {
        // Keeps the order of the names given: "delta", "CHARLIE", "BRAVO" becomes 3, 2, 1. This
        // lets a test select rows in another order than the list shows.
        std::vector<int> rows;
        for (const std::string &name : names)
            rows.push_back(Core->Roster().FindInList(name));
        return rows;
    }
};

struct TResultCase
{
    const char *Name;
    std::string Typed;
    std::vector<std::string> Selected;
    std::uint32_t SinceLastSend;   // ms since the line before, which each case sends first
    bool FailBroadcast;
    TSendStatus Status;
    std::string Error;
};

void PrintTo(const TResultCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TCoreSendResult : public TCoreSending, public ::testing::WithParamInterface<TResultCase>
{
};

TEST_P(TCoreSendResult, EachRuleGivesItsResultAndOnlySentLinesCount)
{
    const TResultCase &c = GetParam();
    // Starts the spacing clock and sets the counter to 1. It has to succeed, so the broadcast
    // failure is switched on only afterwards.
    ASSERT_EQ(Core->Send("first", {0}).Status, TSendStatus::Sent);
    Endpoint.ClearSent();
    Tick.Advance(c.SinceLastSend);
    Endpoint.FailBroadcast = c.FailBroadcast;

    const TSendResult result = Core->Send(c.Typed, RowsOf(c.Selected));

    EXPECT_EQ(result.Status, c.Status);
    EXPECT_EQ(result.Error, c.Error);
    // A refused or failed line must leave no trace: the counter stays at 1 and the last text stays
    // "first".
    const bool sent = c.Status == TSendStatus::Sent;
    EXPECT_EQ(Core->MessageCounter(), sent ? 2u : 1u);
    EXPECT_EQ(Core->LastSentText(), sent ? c.Typed : "first");
    EXPECT_EQ(Broadcasts().size(), sent ? 1u : 0u);
    EXPECT_THAT(View.Log, IsEmpty());   // the core never shows its own line
}

// 1169 characters with the magic word and a public frame: 1023 bytes.
const std::string kLong(1150, 'x');

// The cases also fix which rule wins when several apply: Empty before TooSoon, TooSoon before
// NoTarget. For the length, 1150 characters plus 19 around them make 1169, which fit at seven bits
// each. The field " BRAVO CHARLIE delta " adds 21, and 1190 characters need 1042 bytes, more than
// the 1024 allowed.
INSTANTIATE_TEST_SUITE_P(
    Core, TCoreSendResult,
    ::testing::Values(
        TResultCase{"Sent", "hello", {"- Public -"}, 1000, false, TSendStatus::Sent, ""},
        TResultCase{"EmptyIsNothing", " \t\x01 ", {"- Public -"}, 1000, false, TSendStatus::Empty, ""},
        TResultCase{"EmptyBeforeTooSoon", "", {"- Public -"}, 10, false, TSendStatus::Empty, ""},
        TResultCase{"TooSoonAfter999ms", "hello", {"- Public -"}, 999, false, TSendStatus::TooSoon, ""},
        TResultCase{"TooSoonBeforeNoTarget", "hello", {}, 999, false, TSendStatus::TooSoon, ""},
        TResultCase{"NoTarget", "hello", {}, 1000, false, TSendStatus::NoTarget, ""},
        TResultCase{"PublicLongestFits", kLong, {"- Public -"}, 1000, false, TSendStatus::Sent, ""},
        TResultCase{"TooLongForThreeTargets", kLong, {"BRAVO", "CHARLIE", "delta"}, 1000, false,
                    TSendStatus::TooLong, ""},
        TResultCase{"Failed", "hello", {"BRAVO"}, 1000, true, TSendStatus::Failed,
                    "fake: network is unreachable"}),
    [](const auto &info) { return std::string(info.param.Name); });

struct TTargetsCase
{
    const char *Name;
    std::vector<std::string> Selected;   // in the order clicked
    std::string Targets;
};

void PrintTo(const TTargetsCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TCoreSendTargets : public TCoreSending, public ::testing::WithParamInterface<TTargetsCase>
{
};

TEST_P(TCoreSendTargets, BuildsTheTargetFieldInListOrder)
{
    // The blanks around the text are trimmed before sending, while the one inside stays.
    ASSERT_EQ(Core->Send("  hi there ", RowsOf(GetParam().Selected)).Status, TSendStatus::Sent);
    EXPECT_THAT(Broadcasts(), ElementsAre("Quelmarid|M|0|PC7|" + GetParam().Targets + "|hi there"));
}

// The public row overrides any hosts selected with it and leaves the field empty. Host names have
// a blank on both sides, even when there is only one.
INSTANTIATE_TEST_SUITE_P(
    Core, TCoreSendTargets,
    ::testing::Values(TTargetsCase{"PublicOnly", {"- Public -"}, ""},
                      TTargetsCase{"PublicWinsOverHosts", {"BRAVO", "- Public -"}, ""},
                      TTargetsCase{"OneHost", {"BRAVO"}, " BRAVO "},
                      TTargetsCase{"CaseInsensitiveListOrder", {"delta", "CHARLIE", "BRAVO"},
                                   " BRAVO CHARLIE delta "}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(TCoreSending, SendToNamesTargetsInTheGivenOrderAndEmptyIsPublic)
{
    ASSERT_EQ(Core->SendTo("one", {}).Status, TSendStatus::Sent);
    Tick.Advance(1000);
    // Unlike Send, which sorts by row, SendTo keeps delta before BRAVO.
    ASSERT_EQ(Core->SendTo("two", {"delta", "BRAVO"}).Status, TSendStatus::Sent);
    Tick.Advance(999);
    EXPECT_EQ(Core->SendTo("three", {}).Status, TSendStatus::TooSoon);
    EXPECT_THAT(Broadcasts(), ElementsAre("Quelmarid|M|0|PC7||one", "Quelmarid|M|1|PC7| delta BRAVO |two"));
}

TEST_F(TCoreSending, SpacingHoldsAcrossTheTickWrap)
{
    // 512 ticks before the 32-bit counter wraps. After 999 more it reads 487, so the elapsed time
    // only comes out right as an unsigned difference.
    Tick.Ticks = 0xFFFFFE00u;
    ASSERT_EQ(Core->Send("one", {0}).Status, TSendStatus::Sent);
    Tick.Advance(999);
    EXPECT_EQ(Core->Send("two", {0}).Status, TSendStatus::TooSoon);
    // One more millisecond is enough, because the refused attempt did not restart the spacing.
    Tick.Advance(1);
    EXPECT_EQ(Core->Send("two", {0}).Status, TSendStatus::Sent);
}

TEST_F(TCoreSending, FramesOf1024BytesGoOutAndLongerOnesAreRefused)
{
    // 9 + 3 + 2 + 4 + 1 = 19 characters around the text; 1170 characters pack into 1024 bytes.
    EXPECT_EQ(Core->EntryLimit(), 832);
    // 1151 letters, well above the entry limit of 832, so Send itself goes by the packed size. One
    // letter more makes 1171 characters, which need 1025 bytes.
    EXPECT_EQ(Core->Send(std::string(1170 - 19, 'a'), {0}).Status, TSendStatus::Sent);
    ASSERT_EQ(Endpoint.LastSent().size(), 1024u);
    Tick.Advance(1000);
    EXPECT_EQ(Core->Send(std::string(1171 - 19, 'a'), {0}).Status, TSendStatus::TooLong);
}

TEST_F(TCoreSending, OutOfRangeAndRepeatedRowsAreIgnored)
{
    const int bravo = Core->Roster().FindInList("BRAVO");
    // With both rows ignored nothing is selected. The refusal neither counts nor starts the
    // spacing, so the next line goes out at once with number 0.
    EXPECT_EQ(Core->Send("x", {99, -3}).Status, TSendStatus::NoTarget);
    ASSERT_EQ(Core->Send("x", {bravo, bravo, 99}).Status, TSendStatus::Sent);
    EXPECT_THAT(Broadcasts(), ElementsAre("Quelmarid|M|0|PC7| BRAVO |x"));
}

} // namespace
} // namespace corvella::testing
