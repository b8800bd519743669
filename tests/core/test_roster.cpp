// The roster's rows on their own: order, case, expiry, and what the view
// is told.

#include "CoreFixture.h"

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

} // namespace
} // namespace corvella::testing
