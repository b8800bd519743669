// What the windows show of lines that arrive unseen: the unread count and
// hint, the notifications and their spacing, the text made plain, and
// whether a stored window place can be used. An injected tick throughout.

#include "core/ArrivalSigns.h"
#include "core/WindowPlace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TShownLine Line(const std::string &sender, const std::string &text, bool isPrivate = false)
{
    return {(isPrivate ? "~" : "") + sender + ": " + text, sender, "10.0.0.2", isPrivate, text, {}};
}

std::vector<std::string> Senders(const std::vector<TNotice> &notices)
{
    std::vector<std::string> senders;
    for (const TNotice &notice : notices)
        senders.push_back(notice.Sender);
    return senders;
}

TEST(ArrivalSigns, LinesCountUnreadOnlyWhileTheWindowIsNotActive)
{
    TArrivalSigns signs;
    EXPECT_THAT(signs.LinesShown({Line("ALPHA", "seen")}, true, true, 0), IsEmpty());
    EXPECT_EQ(signs.Unread(), 0);
    EXPECT_FALSE(signs.WindowActivated()) << "nothing was unread";

    signs.LinesShown({Line("ALPHA", "one"), Line("BRAVO", "two")}, false, true, 10);
    signs.LinesShown({Line("CHARLIE", "three")}, false, false, 20);
    EXPECT_EQ(signs.Unread(), 3);
    EXPECT_EQ(signs.LastSender(), "CHARLIE");
    EXPECT_TRUE(signs.WindowActivated());
    EXPECT_EQ(signs.Unread(), 0);
    EXPECT_EQ(signs.LastSender(), "");
}

TEST(ArrivalSigns, OneNoticePerSenderPerSpacingWithItsLatestLine)
{
    TArrivalSigns signs;
    // One batch: ALPHA twice, BRAVO once; ALPHA's notice carries its last line.
    const std::vector<TNotice> first =
        signs.LinesShown({Line("ALPHA", "a1"), Line("BRAVO", "b1"), Line("ALPHA", "a2")}, false, true, 1000);
    ASSERT_THAT(Senders(first), ElementsAre("ALPHA", "BRAVO"));
    EXPECT_EQ(first[0].Summary, "ALPHA");
    EXPECT_EQ(first[0].Body, "a2");
    // Within the spacing nothing more from them; a new sender still gets one.
    EXPECT_THAT(Senders(signs.LinesShown({Line("ALPHA", "a3"), Line("CHARLIE", "c1")}, false, true,
                                         1000 + kNoticeSpacingMs - 1)),
                ElementsAre("CHARLIE"));
    // Past it, ALPHA again (the window replaces the open one by its key).
    EXPECT_THAT(Senders(signs.LinesShown({Line("ALPHA", "a4")}, false, true, 1000 + kNoticeSpacingMs)),
                ElementsAre("ALPHA"));
    EXPECT_EQ(signs.Unread(), 6);
}

TEST(ArrivalSigns, SpacingHoldsAcrossTheTicksWrapAndLooking)
{
    TArrivalSigns signs;
    const std::uint32_t nearWrap = 0xFFFFFFFFu - 1000;
    EXPECT_EQ(signs.LinesShown({Line("ALPHA", "x")}, false, true, nearWrap).size(), 1u);
    EXPECT_THAT(signs.LinesShown({Line("ALPHA", "y")}, false, true, nearWrap + 2000), IsEmpty());
    EXPECT_EQ(signs.LinesShown({Line("ALPHA", "z")}, false, true, nearWrap + kNoticeSpacingMs).size(), 1u);
    // Once the user has looked, the next line is news at once.
    signs.WindowActivated();
    EXPECT_EQ(signs.LinesShown({Line("ALPHA", "again")}, false, true, nearWrap + kNoticeSpacingMs + 1).size(), 1u);
}

TEST(ArrivalSigns, NoNoticesWhileActiveOrWithNotifyOffAndAFloodOfNamesIsCapped)
{
    TArrivalSigns signs;
    EXPECT_THAT(signs.LinesShown({Line("ALPHA", "x")}, true, true, 0), IsEmpty());
    EXPECT_THAT(signs.LinesShown({Line("ALPHA", "x")}, false, false, 0), IsEmpty());
    std::vector<TShownLine> flood;
    for (int i = 0; i < 100; ++i)
        flood.push_back(Line("HOST" + std::to_string(i), "spam"));
    EXPECT_EQ(signs.LinesShown(flood, false, true, 100).size(), static_cast<std::size_t>(kNoticesPerSpacing));
    EXPECT_THAT(signs.LinesShown(flood, false, true, 200), IsEmpty());
    EXPECT_EQ(signs.LinesShown(flood, false, true, 100 + kNoticeSpacingMs).size(),
              static_cast<std::size_t>(kNoticesPerSpacing));
    EXPECT_EQ(signs.Unread(), 301);   // all but the line seen while active
}

TEST(ArrivalSigns, NoticesArePlainTextWithThePrivateMark)
{
    TArrivalSigns signs;
    const std::vector<TNotice> notices =
        signs.LinesShown({Line("BRAVO", std::string("a\tb\x1b[31m\x7f") + '\0' + "c", true)}, false, true, 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Summary, "~BRAVO");
    EXPECT_EQ(notices[0].Body, "a\xA4" "b\xA4[31m\xA4\xA4" "c") << "as the log shows it";
}

TEST(ArrivalSigns, MarkupIsEscaped)
{
    struct TRow { const char *Text; const char *Escaped; };
    for (const TRow row : {TRow{"plain", "plain"}, TRow{"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
                           TRow{"<a href='x'>link</a>", "&lt;a href=&apos;x&apos;&gt;link&lt;/a&gt;"},
                           TRow{"fish & chips \"now\"", "fish &amp; chips &quot;now&quot;"},
                           TRow{"&amp;", "&amp;amp;"}})
        EXPECT_EQ(EscapeMarkup(row.Text), row.Escaped) << row.Text;
}

TEST(ArrivalSigns, TheHintSaysHowManyAndFromWhom)
{
    EXPECT_EQ(UnreadHint("Corvella - PC7", 0, ""), "Corvella - PC7");
    EXPECT_EQ(UnreadHint("Corvella - PC7", 1, "BRAVO"), "Corvella - PC7\n1 new line, from BRAVO");
    EXPECT_EQ(UnreadHint("Corvella - PC7", 3, "BR\nAVO"), "Corvella - PC7\n3 new lines, the last from BR\xA4" "AVO");
}

TEST(WindowPlace, APlaceFitsWhenItsTopStripIsOnAScreen)
{
    const std::vector<TDesignRect> one{{0, 0, 1920, 1040}};
    const std::vector<TDesignRect> two{{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
    struct TRow { const char *Name; TWindowPlace Place; const std::vector<TDesignRect> *Screens; bool Fits; };
    const TRow rows[] = {
        {"centred", {700, 380, 476, 305, false}, &one, true},
        {"on the second monitor", {2500, 100, 476, 305, false}, &two, true},
        {"second monitor unplugged", {2500, 100, 476, 305, false}, &one, false},
        {"mostly off the left edge", {-436, 100, 476, 305, false}, &one, true},
        {"off the left edge but for a sliver", {-460, 100, 476, 305, false}, &one, false},
        {"title bar above the top", {100, -30, 476, 305, false}, &one, false},
        {"title bar at the bottom edge", {100, 1030, 476, 305, false}, &one, false},
        {"smaller than the minimum", {100, 100, 300, 100, false}, &one, false},
        {"absurd size", {0, 0, 100000, 305, false}, &one, false},
        {"no screens", {700, 380, 476, 305, false}, nullptr, false},
    };
    const std::vector<TDesignRect> none;
    for (const TRow &row : rows)
        EXPECT_EQ(PlaceFits(row.Place, row.Screens ? *row.Screens : none, 400, 140), row.Fits) << row.Name;
}

} // namespace
} // namespace corvella::testing
