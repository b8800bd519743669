/*
 * Pins down the roster's rules one at a time, on a real Qt list: expiry by age, leaving, names
 * that differ only in case, row order, selection and the special tick 0. Most tests feed
 * announcements, departures and sweeps with hand-picked ticks into the fixture's roster, then read
 * back the visible rows and the table's ticks separately, since the two may disagree by design.
 * The last three tests do without the fixture: two compare character folding and ordering with
 * Qt's over all of Latin-1, and one checks the rows right after construction.
 */
#include "core/Roster.h"

#include <QListWidget>

#include "tests/qt/ListView.h"
#include "tests/qt/Printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvella {
namespace {

using Names = std::vector<std::string>;

// Ticks are passed in by each test and no clock runs, so an age is just the difference of two
// numbers in the test body.
class RosterTest : public ::testing::Test
{
protected:
    RosterTest()
    {
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        list.addItem(QStringLiteral("- Public -"));
        // Built after the list has its first row: the roster counts "- Public -" as row 0 from the
        // start and does not add it itself.
        roster = std::make_unique<TRoster>(&view);
        roster->SetLocalHostName("PC7");
    }

    // The text comes back as UTF-8, so a name above ASCII would not equal its Latin-1 literal; the
    // Latin-1 test compares QStrings for that reason.
    Names Listed() const
    {
        Names names;
        for (int row = 0; row < list.count(); ++row)
            names.push_back(list.item(row)->text().toStdString());
        return names;
    }

    Names Selected() const
    {
        Names names;
        for (int row = 0; row < list.count(); ++row) {
            if (list.item(row)->isSelected())
                names.push_back(list.item(row)->text().toStdString());
        }
        return names;
    }

    // The row must be above 0, so "- Public -" cannot be selected this way; tests use list.item(0)
    // for it. A failed ASSERT leaves only this helper and the test goes on.
    void Select(const std::string &name)
    {
        const int row = roster->FindInList(name);
        ASSERT_GT(row, 0) << name;
        list.item(row)->setSelected(true);
    }

    // LastSeen of the entry named exactly name; -1 when there is none.
    std::int64_t LastSeen(const std::string &name) const
    {
        // The result is 64 bits wide so that -1 cannot be mistaken for a real 32-bit tick.
        for (const TMyHost &host : roster->Table()) {
            if (host.HostName == name)
                return host.LastSeen;
        }
        return -1;
    }

    // The order of these members matters: the view is built on the list and the roster on the
    // view, and they are destroyed in reverse.
    QListWidget list;
    testing::TListView view{list};
    std::unique_ptr<TRoster> roster;
};

struct ExpiryCase
{
    const char *Name;
    std::uint32_t HeardAt;
    std::uint32_t SweptAt;
    bool StaysListed;
};

// GoogleTest finds this by its argument type and prints the case's name instead of its raw bytes.
void PrintTo(const ExpiryCase &c, std::ostream *os)
{
    *os << c.Name;
}

class RosterExpiryTest : public RosterTest, public ::testing::WithParamInterface<ExpiryCase>
{
};

// A row goes only when its age exceeds 2000. Going also sets the entry's tick to 0, while a row
// that stays leaves the tick as it was heard.
TEST_P(RosterExpiryTest, SilentPeerIsSweptOnlyWhenOlderThanExpiry)
{
    const ExpiryCase &c = GetParam();
    roster->RefreshHost("BRAVO", c.HeardAt);
    roster->Sweep(c.SweptAt);

    if (c.StaysListed) {
        EXPECT_EQ(Listed(), (Names{"- Public -", "BRAVO"}));
        EXPECT_EQ(LastSeen("BRAVO"), c.HeardAt);
    } else {
        EXPECT_EQ(Listed(), (Names{"- Public -"}));
        EXPECT_EQ(LastSeen("BRAVO"), 0) << "entry kept, marked as not listed";
    }
}

// Heard at 0xFFFFFF00, a peer has 256 ticks left to the wrap: a sweep at 0x6D0 (1744) finds an age
// of exactly 2000 and keeps it, one at 0x6D1 finds 2001.
INSTANTIATE_TEST_SUITE_P(
    Ages, RosterExpiryTest,
    ::testing::Values(ExpiryCase{"JustHeard", 1000, 1000, true},
                      ExpiryCase{"PresencePeriod", 1000, 2500, true},
                      ExpiryCase{"ExactlyAtExpiry", 1000, 3000, true},
                      ExpiryCase{"OneMillisecondPastExpiry", 1000, 3001, false},
                      ExpiryCase{"LongSilent", 1000, 600000, false},
                      ExpiryCase{"AcrossWrapYoung", 0xFFFFFF00u, 0x00000500u, true},
                      ExpiryCase{"AcrossWrapAtExpiry", 0xFFFFFF00u, 0x000006D0u, true},
                      ExpiryCase{"AcrossWrapPastExpiry", 0xFFFFFF00u, 0x000006D1u, false},
                      // Ages are unsigned differences: a tick before LastSeen is a huge age.
                      ExpiryCase{"SweepTickBeforeHeard", 1000, 999, false}),
    [](const auto &info) { return std::string(info.param.Name); });

// The ages are 1500 at the first sweep and 3000 at the second. Coming back at 13100 must fill the
// old entry again, or the table would grow with each return of a peer.
TEST_F(RosterTest, PeerHeardOnceIsGoneAtTheFirstSweepThatFindsItTooOld)
{
    roster->RefreshHost("BRAVO", 10000);
    roster->Sweep(11500);
    EXPECT_EQ(Listed(), (Names{"- Public -", "BRAVO"}));
    roster->Sweep(13000);
    EXPECT_EQ(Listed(), (Names{"- Public -"}));

    roster->RefreshHost("BRAVO", 13100);
    EXPECT_EQ(Listed(), (Names{"- Public -", "BRAVO"}));
    ASSERT_EQ(roster->Table().size(), 1u) << "the inactive entry is reused";
    EXPECT_EQ(LastSeen("BRAVO"), 13100);
}

TEST_F(RosterTest, LeavingRemovesAtOnceAndTheNextAnnouncementListsAgain)
{
    roster->RefreshHost("BRAVO", 1000);
    roster->RemoveHost("BRAVO");
    EXPECT_EQ(Listed(), (Names{"- Public -"}));
    EXPECT_EQ(LastSeen("BRAVO"), 1000) << "the table is not touched";

    roster->RefreshHost("BRAVO", 1010);
    EXPECT_EQ(Listed(), (Names{"- Public -", "BRAVO"}));
    EXPECT_EQ(LastSeen("BRAVO"), 1010);
    EXPECT_EQ(roster->Table().size(), 1u);
}

// The first sweep finds an age of 1500, the later ones more than 2000. Even then the tick stays,
// because a sweep zeroes it only when it finds a row to take.
TEST_F(RosterTest, PeerThatLeftKeepsItsLastSeenAndSweepsLeaveItAlone)
{
    roster->RefreshHost("BRAVO", 1000);
    roster->RemoveHost("BRAVO");
    for (std::uint32_t now = 2500; now < 20000; now += 1500) {
        roster->Sweep(now);
        EXPECT_EQ(LastSeen("BRAVO"), 1000) << "at " << now;
    }
    EXPECT_EQ(Listed(), (Names{"- Public -"}));
}

TEST_F(RosterTest, RemoveIgnoresCaseAndNeverTouchesPublic)
{
    roster->RefreshHost("BRAVO", 1000);
    roster->RefreshHost("CHARLIE", 1000);

    roster->RemoveHost("bravo");
    EXPECT_EQ(Listed(), (Names{"- Public -", "CHARLIE"}));
    // Both spellings match row 0 when case is ignored, and "DELTA" matches nothing; none of the
    // three may change the list.
    roster->RemoveHost("- public -");
    roster->RemoveHost("- Public -");
    roster->RemoveHost("DELTA");
    EXPECT_EQ(Listed(), (Names{"- Public -", "CHARLIE"}));
    EXPECT_EQ(roster->Table().size(), 2u);
}

TEST_F(RosterTest, LocalNameIsNeverListedButItsOtherCaseIs)
{
    roster->RefreshHost("PC7", 1000);
    EXPECT_EQ(Listed(), (Names{"- Public -"}));
    EXPECT_TRUE(roster->Table().empty());

    roster->RefreshHost("pc7", 1000);
    EXPECT_EQ(Listed(), (Names{"- Public -", "pc7"}));
    ASSERT_EQ(roster->Table().size(), 1u);
    EXPECT_EQ(roster->Table()[0].HostName, "pc7");

    // Ignoring case, "PC7" would match the row "pc7". The exact comparison with the local name
    // comes first and stops the removal.
    roster->RemoveHost("PC7");
    EXPECT_EQ(Listed(), (Names{"- Public -", "pc7"})) << "the local name is ignored, not matched";
    roster->RemoveHost("pc7");
    EXPECT_EQ(Listed(), (Names{"- Public -"}));
}

// The list looks names up ignoring case and the table looks them up exactly, so the second
// spelling adds an entry but no row.
TEST_F(RosterTest, CaseFormsShareOneListItemAndHaveEntriesOfTheirOwn)
{
    roster->RefreshHost("alpha", 1000);
    roster->RefreshHost("ALPHA", 1100);
    EXPECT_EQ(Listed(), (Names{"- Public -", "alpha"})) << "the first form is shown";
    ASSERT_EQ(roster->Table().size(), 2u);
    EXPECT_EQ(roster->Table()[0].HostName, "alpha");
    EXPECT_EQ(roster->Table()[1].HostName, "ALPHA");

    // Both too old: the first in table order takes the item, the second finds none.
    roster->Sweep(5000);
    EXPECT_EQ(Listed(), (Names{"- Public -"}));
    EXPECT_EQ(LastSeen("alpha"), 0);
    EXPECT_EQ(LastSeen("ALPHA"), 1100);

    roster->RefreshHost("ALPHA", 6000);
    EXPECT_EQ(Listed(), (Names{"- Public -", "ALPHA"})) << "now this form is shown";
}

// Two entries compete for one row, and whichever is found too old takes it, even if the row shows
// the other spelling. The delisted fresh entry stays unlisted until a form of the name is heard
// again.
TEST_F(RosterTest, SweepingTheOlderCaseFormDelistsTheFresherOne)
{
    roster->RefreshHost("alpha", 1000);
    roster->RefreshHost("ALPHA", 1100);
    roster->RefreshHost("alpha", 3050);

    // ALPHA is old: it finds the shared item "alpha" and takes it; alpha is
    // fresh, keeps its tick although nothing lists it any more.
    roster->Sweep(3200);
    // At 3200 ALPHA is 2100 old and alpha only 150.
    EXPECT_EQ(Listed(), (Names{"- Public -"}));
    EXPECT_EQ(LastSeen("alpha"), 3050);
    EXPECT_EQ(LastSeen("ALPHA"), 0);

    roster->Sweep(6000);
    EXPECT_EQ(LastSeen("alpha"), 3050) << "not listed: left alone";

    roster->RefreshHost("ALPHA", 6100);
    EXPECT_EQ(Listed(), (Names{"- Public -", "ALPHA"}));
    // By now alpha is 3150 old with a non-zero tick, so it still takes part in the sweep, and
    // ALPHA's row, heard 100 ago, is the one it finds.
    roster->Sweep(6200);
    EXPECT_EQ(Listed(), (Names{"- Public -"})) << "the stale alpha takes ALPHA's item";
    EXPECT_EQ(LastSeen("alpha"), 0);
    EXPECT_EQ(LastSeen("ALPHA"), 6100);
}

TEST_F(RosterTest, ListIsInCaseInsensitiveOrderWithPublicFirst)
{
    EXPECT_FALSE(list.isSortingEnabled()) << "the widget's sorting is case-sensitive";
    for (const char *name : {"bravo", "Zulu", "!bang", "alpha2", "CHARLIE", "_under", "Alpha",
                             "+plus", "delta", "a", "B"})
        roster->RefreshHost(name, 1000);

    // "_" comes before the letters because they compare in their lower-case form. "!" and "+" sort
    // below "-", yet row 0 keeps its place. A name that is the start of another comes first: "a",
    // "Alpha", "alpha2".
    EXPECT_EQ(Listed(), (Names{"- Public -", "!bang", "+plus", "_under", "a", "Alpha", "alpha2", "B",
                               "bravo", "CHARLIE", "delta", "Zulu"}));
}

// Both spellings find row 0 and so add no row, but each gets a table entry. At 10000 they are 9000
// old, and the sweep must not take row 0 for them.
TEST_F(RosterTest, PublicLookalikeIsNeverListedNorDeleted)
{
    roster->RefreshHost("- public -", 1000);
    roster->RefreshHost("- Public -", 1000);
    EXPECT_EQ(Listed(), (Names{"- Public -"}));
    EXPECT_EQ(roster->Table().size(), 2u);

    roster->Sweep(10000);
    EXPECT_EQ(Listed(), (Names{"- Public -"}));
    EXPECT_EQ(LastSeen("- public -"), 1000) << "found at row 0: left unchanged";
}

TEST_F(RosterTest, SweptSelectedPeerLosesItsSelection)
{
    roster->RefreshHost("BRAVO", 1000);
    roster->RefreshHost("CHARLIE", 2500);
    Select("BRAVO");
    ASSERT_EQ(Selected(), (Names{"BRAVO"}));

    // BRAVO is 2100 old here and goes, while CHARLIE is 600 old and stays.
    roster->Sweep(3100);
    EXPECT_EQ(Listed(), (Names{"- Public -", "CHARLIE"}));
    EXPECT_TRUE(Selected().empty());

    roster->RefreshHost("BRAVO", 3200);
    EXPECT_TRUE(Selected().empty()) << "a host listed again comes back unselected";
}

// ECHO moves from row 2 to 4 as two names are inserted above it, then to 3 when CHARLIE goes. A
// selection kept by row number would end up on another host.
TEST_F(RosterTest, SelectionFollowsItsItemWhenRowsMove)
{
    roster->RefreshHost("CHARLIE", 1000);
    roster->RefreshHost("ECHO", 1000);
    Select("ECHO");
    list.item(0)->setSelected(true);

    roster->RefreshHost("ALPHA", 1000);
    roster->RefreshHost("DELTA", 1000);
    EXPECT_EQ(Selected(), (Names{"- Public -", "ECHO"}));

    roster->RemoveHost("CHARLIE");
    EXPECT_EQ(Selected(), (Names{"- Public -", "ECHO"}));
    roster->RemoveHost("echo");
    EXPECT_EQ(Selected(), (Names{"- Public -"}));
}

TEST_F(RosterTest, FindInListIgnoresCase)
{
    roster->RefreshHost("Bravo", 1000);
    roster->RefreshHost("alpha", 1000);
    EXPECT_EQ(roster->FindInList("- public -"), 0);
    EXPECT_EQ(roster->FindInList("ALPHA"), 1);
    EXPECT_EQ(roster->FindInList("bravo"), 2);
    // Only whole names match; the start of a name is not enough.
    EXPECT_EQ(roster->FindInList("alph"), -1);
    EXPECT_EQ(roster->FindInList(""), -1);
    EXPECT_EQ(roster->FindInList("zulu"), -1);
}

TEST_F(RosterTest, LatinOneNamesCompareIgnoringCase)
{
    roster->RefreshHost("\xE4rger", 1000);   // lower-case a-umlaut
    roster->RefreshHost("\xC4RGER", 1000);   // upper-case A-umlaut
    roster->RefreshHost("zeta", 1000);
    // The two spellings of the umlaut name share one row, so there are three rows for three
    // announcements, while the table counts each spelling.
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.item(2)->text(), QString::fromLatin1("\xE4rger")) << "a-umlaut folds above z";
    EXPECT_EQ(roster->FindInList("\xC4rger"), 2);
    EXPECT_EQ(roster->Table().size(), 3u);
}

// Tick 0 is both a possible clock value and the mark for "not listed". A peer heard at that tick
// gets its row, but sweeps skip it until it is heard at another tick.
TEST_F(RosterTest, RefreshAtTickZeroListsButStoresNotListed)
{
    roster->RefreshHost("BRAVO", 0);
    EXPECT_EQ(Listed(), (Names{"- Public -", "BRAVO"}));
    EXPECT_EQ(LastSeen("BRAVO"), 0);

    roster->Sweep(50000);
    EXPECT_EQ(Listed(), (Names{"- Public -", "BRAVO"})) << "0 reads as not listed: never swept";

    roster->RefreshHost("BRAVO", 100);
    // The non-zero tick brings the entry back into the sweep: its age is 2900, so the row goes.
    roster->Sweep(3000);
    EXPECT_EQ(Listed(), (Names{"- Public -"}));

    // Heard at a real tick, then at 0: the entry drops out of the sweep.
    roster->RefreshHost("BRAVO", 4000);
    roster->RefreshHost("BRAVO", 0);
    roster->Sweep(9000);
    EXPECT_EQ(Listed(), (Names{"- Public -", "BRAVO"}));
    roster->RemoveHost("BRAVO");
    roster->Sweep(12000);
    EXPECT_EQ(Listed(), (Names{"- Public -"}));
    EXPECT_EQ(roster->Table().size(), 1u);
}

// The roster indexes listed names by their case-folded form; that is only
// right while folding and the case-insensitive comparison agree.
TEST(RosterFolding, LatinOneFoldingAgreesWithCaseInsensitiveCompare)
{
    for (char16_t a = 0; a < 256; ++a) {
        for (char16_t b = 0; b < 256; ++b) {
            const QString sa{QChar{a}};
            const QString sb{QChar{b}};
            ASSERT_EQ(QString::compare(sa, sb, Qt::CaseInsensitive) == 0,
                      sa.toCaseFolded() == sb.toCaseFolded())
                << int(a) << " " << int(b);
        }
        // Each character must fold to exactly one, so that a folded name is as long as the name
        // itself.
        ASSERT_EQ(QString{QChar{a}}.toCaseFolded().size(), 1) << int(a);
    }
}

// The toolkit-free order must be the one the Qt list had: every pair of
// Latin-1 characters, alone and followed by more text, compares as
// QString::compare(..., Qt::CaseInsensitive) compares them.
TEST(RosterOrder, FoldTableComparesEveryCharacterPairAsQtDoes)
{
    // A comparison promises only the sign of its result, so 7 and 1 both count as 1 here.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // Built with an explicit length, so that the zero byte stays a character and does not
            // end the string.
            const std::string sa(1, static_cast<char>(a));
            const std::string sb(1, static_cast<char>(b));
            const QString qa = QString::fromLatin1(sa.data(), 1);
            const QString qb = QString::fromLatin1(sb.data(), 1);
            ASSERT_EQ(sign(CompareIgnoringCase(sa, sb)), sign(QString::compare(qa, qb, Qt::CaseInsensitive)))
                << a << " " << b;
            // Where a and b fold alike the longer text must come last; where they differ the first
            // character must still decide.
            ASSERT_EQ(sign(CompareIgnoringCase(sa + "x", sb)),
                      sign(QString::compare(qa + QLatin1Char('x'), qb, Qt::CaseInsensitive)))
                << a << " " << b;
        }
    }
    EXPECT_GT(CompareIgnoringCase("\xB5", "\xFE"), 0) << "micro sign folds to Greek mu, after thorn";
    // This character's upper-case form lies outside Latin-1; it must not be taken for a plain Y.
    EXPECT_NE(CompareIgnoringCase("\xFF", "Y"), 0);
}

// Row 0 belongs to the front-end's list from the start; the view is told of
// every row after it.
TEST(RosterConstruction, PublicIsRowZeroAndTheListFollowsTheRows)
{
    QListWidget list;
    list.addItem(QStringLiteral("- Public -"));
    testing::TListView view(list);
    TRoster roster(&view);
    // The row is there before any host is heard and without a local name being set.
    EXPECT_EQ(roster.Rows(), (std::vector<std::string>{"- Public -"}));
    roster.RefreshHost("BRAVO", 1000);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("- Public -"));
    EXPECT_EQ(list.item(1)->text(), QStringLiteral("BRAVO"));
    EXPECT_EQ(roster.Rows(), (std::vector<std::string>{"- Public -", "BRAVO"}));
}

} // namespace
} // namespace corvella
