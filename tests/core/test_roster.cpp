// The roster's rows on their own: order, case, expiry, and what the view
// is told.

#include "CoreFixture.h"

#include <functional>
#include <thread>

namespace corvella::testing {
namespace {

using ::testing::ElementsAre;

TEST(CoreRoster, OrdersIgnoringCaseWithTheQtFoldAndTellsTheViewEveryRow)
{
    TRecordingView view;
    TRoster roster(&view);
    roster.SetLocalHostName("PC7");
    for (const char *name : {"\xFEorn", "zulu", "\xB5mu", "Alpha", "\xE4rger", "alpha", "PC7", "pc7"})
        roster.RefreshHost(name, 1000);
    // ä folds above z; µ folds to Greek mu, after þ.
    EXPECT_THAT(roster.Rows(), ElementsAre("- Public -", "Alpha", "pc7", "zulu", "\xE4rger", "\xFEorn", "\xB5mu"));
    EXPECT_EQ(view.Rows, roster.Rows());
    EXPECT_EQ(roster.FindInList("ALPHA"), 1);
    EXPECT_EQ(roster.FindInList("- PUBLIC -"), 0);
    EXPECT_EQ(roster.FindInList("PC7"), 2);   // the other case of the local name is listed
    EXPECT_EQ(roster.Table().size(), 7u);     // both case forms of alpha have entries
}

TEST(CoreRoster, YWithDiaeresisHasNoLatin1UpperCase)
{
    EXPECT_NE(CompareIgnoringCase("\xFF", "Y"), 0);
    EXPECT_EQ(FoldedCode(0xFF), 0xFF);
    EXPECT_EQ(FoldedCode(0xB5), 0x3BC);
    EXPECT_EQ(FoldedCode(0xD7), 0xD7);   // the multiplication sign is no letter
    EXPECT_EQ(FoldedCode('A'), 'a');
    EXPECT_LT(CompareIgnoringCase("ab", "ABC"), 0);
    EXPECT_EQ(CompareIgnoringCase("\xC0", "\xE0"), 0);
}

TEST(CoreRoster, SweepRemovesOnlyEntriesOlderThanTheExpiryAndRefreshListsAgain)
{
    TRecordingView view;
    TRoster roster(&view);
    roster.RefreshHost("ALPHA", 1000);
    roster.RefreshHost("BRAVO", 2000);
    roster.Sweep(1000 + TRoster::kExpiryMs);
    EXPECT_THAT(view.Rows, ElementsAre("- Public -", "ALPHA", "BRAVO"));
    roster.Sweep(1001 + TRoster::kExpiryMs);
    EXPECT_THAT(view.Rows, ElementsAre("- Public -", "BRAVO"));
    roster.RefreshHost("ALPHA", 3001);
    roster.RemoveHost("bravo");   // removal ignores case
    EXPECT_THAT(view.Rows, ElementsAre("- Public -", "ALPHA"));
    EXPECT_EQ(view.Rows, roster.Rows());
}

// What the listener may do without the user-interface thread: move the
// tick of an entry that is listed and has one. Anything else is
// RefreshHost's, and the touch changes nothing.
struct TTouchCase
{
    const char *Name;
    std::function<void(TRoster &)> Before;   // at ticks up to 3 000
    const char *Touched;
    std::uint32_t Now;
    bool Touches;
};

void PrintTo(const TTouchCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TRosterTouch : public ::testing::TestWithParam<TTouchCase>
{
};

TEST_P(TRosterTouch, MovesOnlyTheTickOfAListedEntryAndAgreesWithTheSweep)
{
    TRecordingView view;
    TRoster roster(&view);
    roster.SetLocalHostName("PC7");
    GetParam().Before(roster);
    const std::vector<std::string> rows = view.Rows;
    std::vector<TMyHost> table = roster.Table();

    EXPECT_EQ(roster.TouchListed(GetParam().Touched, GetParam().Now), GetParam().Touches);
    for (TMyHost &host : table)
        if (GetParam().Touches && host.HostName == GetParam().Touched)
            host.LastSeen = GetParam().Now;
    const std::vector<TMyHost> after = roster.Table();
    ASSERT_EQ(after.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(after[i].HostName, table[i].HostName);
        EXPECT_EQ(after[i].LastSeen, table[i].LastSeen) << after[i].HostName;
    }
    EXPECT_EQ(view.Rows, rows);   // a touch never changes a row

    // The timer's worker hands a sweep over exactly when it would remove a row.
    for (const std::uint32_t later : {4000u, 5501u, 9000u}) {
        const bool due = roster.AnyDue(later);
        const std::size_t before = view.Rows.size();
        roster.Sweep(later);
        EXPECT_EQ(due, view.Rows.size() != before) << "at " << later;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roster, TRosterTouch,
    ::testing::Values(
        TTouchCase{"ListedHost", [](TRoster &r) { r.RefreshHost("ALPHA", 3000); }, "ALPHA", 3500, true},
        TTouchCase{"UnknownHost", [](TRoster &r) { r.RefreshHost("ALPHA", 3000); }, "BRAVO", 3500, false},
        TTouchCase{"LocalName", [](TRoster &) {}, "PC7", 3500, true},
        TTouchCase{"OtherCaseWithoutAnEntry", [](TRoster &r) { r.RefreshHost("ALPHA", 3000); }, "alpha", 3500,
                   false},
        TTouchCase{"OtherCaseFormSharingTheRow",
                   [](TRoster &r) {
                       r.RefreshHost("ALPHA", 3000);
                       r.RefreshHost("alpha", 3000);
                   },
                   "alpha", 3500, true},
        TTouchCase{"HostThatLeft",
                   [](TRoster &r) {
                       r.RefreshHost("ALPHA", 3000);
                       r.RemoveHost("alpha");
                   },
                   "ALPHA", 3500, false},
        TTouchCase{"SweptHost",
                   [](TRoster &r) {
                       r.RefreshHost("ALPHA", 500);
                       r.RefreshHost("BRAVO", 3000);
                       r.Sweep(3000);
                   },
                   "ALPHA", 3500, false},
        TTouchCase{"CaseFormWhoseRowWasSweptWithAnother",
                   [](TRoster &r) {
                       r.RefreshHost("ALPHA", 500);
                       r.RefreshHost("alpha", 2900);
                       r.Sweep(3000);   // ALPHA expires and takes the shared row
                   },
                   "alpha", 3500, false},
        TTouchCase{"TickZero", [](TRoster &r) { r.RefreshHost("ALPHA", 3000); }, "ALPHA", 0, false},
        TTouchCase{"HostRefreshedAtTickZero", [](TRoster &r) { r.RefreshHost("ALPHA", 0); }, "ALPHA", 3500,
                   false},
        TTouchCase{"HostNamedLikeThePublicRow", [](TRoster &r) { r.RefreshHost("- public -", 3000); },
                   "- public -", 3500, true}),
    [](const auto &info) { return std::string(info.param.Name); });

// The listener's and the timer's calls are the only ones another thread
// may make; the rest belong to the thread that made the roster.
TEST(CoreRosterDeathTest, OnlyTheListenersAndTheTimersCallsComeFromOtherThreads)
{
    TRoster roster;
    roster.RefreshHost("ALPHA", 1000);
    std::thread([&] {
        EXPECT_TRUE(roster.TouchListed("ALPHA", 1500));
        EXPECT_FALSE(roster.AnyDue(1500));
    }).join();
#ifdef NDEBUG
    GTEST_SKIP() << "the thread is checked in debug builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([&] { roster.RefreshHost("BRAVO", 1500); }).join(), "roster's thread");
    EXPECT_DEATH(std::thread([&] { roster.Sweep(9000); }).join(), "roster's thread");
    EXPECT_DEATH(std::thread([&] { (void)roster.Rows(); }).join(), "roster's thread");
#endif
}

} // namespace
} // namespace corvella::testing
