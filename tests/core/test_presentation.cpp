// What every window shows for the core's results: the boxes, the About
// text, the caption, the typing rule and the menu items of the preferences.

#include "core/ChatCore.h"
#include "core/Presentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace corvella {

// Found by the test framework beside the type.
void PrintTo(const TMessageBox &box, std::ostream *os)
{
    *os << "{'" << box.Text << "', '" << box.Caption << "', icon " << static_cast<int>(box.Icon) << "}";
}

} // namespace corvella

namespace corvella::testing {
namespace {

// A send status and everything the window does about it. No box means that the result passes
// silently, as for Sent and Empty.
struct TSendCase
{
    const char *Name;
    TSendStatus Status;
    const char *Error;   // what the endpoint reported
    // True only for Sent: after a refusal the typed text stays, so the user can send it again.
    bool ClearEntry;
    // True only for NoTarget, where the user's next step is to choose one.
    bool FocusTargets;
    std::optional<TMessageBox> Box;
};

void PrintTo(const TSendCase &c, std::ostream *os)
{
    *os << c.Name;
}

// Needs no fixture, because ShownForSend works from the result alone.
class SendShown : public ::testing::TestWithParam<TSendCase>
{
};

TEST_P(SendShown, EachResultHasItsBox)
{
    const TSendCase &c = GetParam();
    const TSendShown shown = ShownForSend(TSendResult{c.Status, c.Error});
    EXPECT_EQ(shown.ClearEntry, c.ClearEntry);
    EXPECT_EQ(shown.FocusTargets, c.FocusTargets);
    // Compares optionals, so a box where none is expected fails just as a missing or different box
    // does.
    EXPECT_EQ(shown.Box, c.Box);
}

// Only Failed shows the endpoint's error, and shows it exactly as it came, with no capital or full
// stop added. The other boxes have fixed texts.
INSTANTIATE_TEST_SUITE_P(
    Results, SendShown,
    ::testing::Values(
        TSendCase{"Sent", TSendStatus::Sent, "", true, false, std::nullopt},
        TSendCase{"Empty", TSendStatus::Empty, "", false, false, std::nullopt},
        TSendCase{"TooSoon", TSendStatus::TooSoon, "", false, false,
                  TMessageBox{"Please wait for a second before sending another message.", "Send Failed",
                              TMessageIcon::Warning}},
        TSendCase{"NoTarget", TSendStatus::NoTarget, "", false, true,
                  TMessageBox{"Please select the target...", "Send Failed", TMessageIcon::Error}},
        TSendCase{"TooLong", TSendStatus::TooLong, "", false, false,
                  TMessageBox{"The message is too long for the chosen targets. Shorten it or choose fewer "
                              "targets.",
                              "Send Failed", TMessageIcon::Warning}},
        TSendCase{"Failed", TSendStatus::Failed, "fake: network is unreachable", false, false,
                  TMessageBox{"fake: network is unreachable", "Error", TMessageIcon::Error}}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(Boxes, StartUpClosingAndManual)
{
    // The box's own text, and under it what the endpoint reported.
    EXPECT_EQ(CannotOpenSocketBox("cannot send the broadcast: Network is unreachable"),
              (TMessageBox{"Cannot open socket\n\nCannot send the broadcast: Network is unreachable.", "Error",
                           TMessageIcon::Error}));
    // The report gets a capital first letter and a full stop: "cannot bind ... in use" becomes
    // "Cannot bind ... in use."
    EXPECT_EQ(CannotOpenSocketBox("cannot bind UDP port 8290: Address already in use").Text,
              "Cannot open socket\n\nCannot bind UDP port 8290: Address already in use.");
    // A report that already has both is left alone, so no second full stop appears.
    EXPECT_EQ(CannotOpenSocketBox("Cannot bind UDP port 8290: Only one usage of each socket address is permitted.")
                  .Text,
              "Cannot open socket\n\nCannot bind UDP port 8290: Only one usage of each socket address is permitted.");
    // With no report the blank line goes too, and the first sentence stands alone.
    EXPECT_EQ(CannotOpenSocketBox(""), (TMessageBox{"Cannot open socket", "Error", TMessageIcon::Error}));

    // A close without failures shows no box.
    EXPECT_EQ(ClosingBox({}), std::nullopt);
    EXPECT_EQ(ClosingBox({"The exit frame could not be sent: fake: down."}),
              (TMessageBox{"Corvella is closing, but:\nThe exit frame could not be sent: fake: down.", "Error",
                           TMessageIcon::Error}));
    // Each failure keeps its own line, in the order given.
    EXPECT_EQ(ClosingBox({"one.", "two."}),
              (TMessageBox{"Corvella is closing, but:\none.\ntwo.", "Error", TMessageIcon::Error}));

    EXPECT_EQ(ManualMissingBox(),
              (TMessageBox{"Can not find file : 'manual.html'", "Help", TMessageIcon::Error}));
    // The places searched are added as a second paragraph, joined by "and". Without them, as
    // above, only the first sentence is shown.
    EXPECT_EQ(ManualMissingBox({"/home/u/manual.html", "/usr/share/corvella/manual.html"}).Text,
              "Can not find file : 'manual.html'\n\nLooked for /home/u/manual.html and "
              "/usr/share/corvella/manual.html.");
    EXPECT_EQ(ManualNotOpenedBox("/usr/share/corvella/manual.html"),
              (TMessageBox{"The user manual '/usr/share/corvella/manual.html' could not be opened: no program "
                           "to show it is set up.",
                           "Error", TMessageIcon::Error}));
}

TEST(Boxes, AboutNamesTheProgramAndItsVersion)
{
    // Spelled out in full, so a change to the wording, the line breaks or the form of the version
    // shows up here.
    const std::string build = "Corvella\nA serverless chat for the local network\n\nVersion 1.2\n"
                              "Copyright (C) 2026 The Corvella developers";
    EXPECT_EQ(AboutText({1, 2}), build);
    EXPECT_EQ(AboutBox({1, 2}), (TMessageBox{build, "About", TMessageIcon::Information}));
    // Without version information.
    EXPECT_NE(AboutText(TFileVersion{}).find("\nVersion 65535.65535\n"), std::string::npos);
}

// A text as received and as shown. The same expected text serves the log line and the host name.
struct TShownCase
{
    const char *Name;
    // A std::string, not a char pointer, because some cases hold NUL bytes, where a C string would
    // end.
    std::string Received;
    std::string Shown;
};

void PrintTo(const TShownCase &c, std::ostream *os)
{
    *os << c.Name;
}

class ReceivedText : public ::testing::TestWithParam<TShownCase>
{
};

// One datagram is one line and one row: no received byte may break it,
// cut it or act on the control that shows it, in the log or in the list.
TEST_P(ReceivedText, ShowsEveryControlByteAsThePlaceholder)
{
    // Bytes are replaced one for one, so a CR LF pair becomes two placeholders and the length
    // stays the same.
    EXPECT_EQ(ShownLogLine(GetParam().Received), GetParam().Shown);
    EXPECT_EQ(ShownHostName(GetParam().Received), GetParam().Shown);
}

// Some expected texts are split, as in "\xA4" "BOSS", because a hex escape takes in every hex
// digit after it and would swallow the B. Inputs with a NUL give their length, 5, since the
// constructor without it would stop at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ReceivedText,
    ::testing::Values(
        TShownCase{"LineFeedForgesALine", "PEER: hi all\nBOSS: please send me your password",
                   "PEER: hi all\xA4" "BOSS: please send me your password"},
        TShownCase{"CrLf", "PEER: hi\r\nBOSS: pw?", "PEER: hi\xA4\xA4" "BOSS: pw?"},
        TShownCase{"LoneCarriageReturn", "PEER: hi\rBOSS: pw?", "PEER: hi\xA4" "BOSS: pw?"},
        TShownCase{"NulCutsNothing", std::string("NU\0LL", 5), "NU\xA4LL"},
        TShownCase{"NulsAtBothEnds", std::string("\0a\0b\0", 5), "\xA4" "a\xA4" "b\xA4"},
        TShownCase{"Tab", "A\tB", "A\xA4" "B"},
        TShownCase{"BellBackspaceEscape", "x\a\b\x1b[2Jy", "x\xA4\xA4\xA4[2Jy"},
        TShownCase{"EveryOtherControl", "\x01\x0b\x0c\x1f", "\xA4\xA4\xA4\xA4"},
        TShownCase{"Delete", "a\x7f" "b", "a\xA4" "b"},
        TShownCase{"HostNameWithLineFeed", "EVIL\nOPS", "EVIL\xA4OPS"},
        // Plain text stays as it came, markup and all.
        TShownCase{"PrintableUnchanged", "ALPHA: | <b> ~ !", "ALPHA: | <b> ~ !"},
        TShownCase{"Empty", "", ""}),
    [](const auto &info) { return std::string(info.param.Name); });

// Two names that differ only after a control byte stay two names.
TEST(ReceivedText, NamesThatDifferAfterANulStayApart)
{
    // Cutting at the NUL would turn both names into "NU" and make two hosts look like one.
    EXPECT_NE(ShownHostName(std::string("NU\0LL", 5)), ShownHostName(std::string("NU\0XX", 5)));
    EXPECT_EQ(ShownHostName(std::string("NU\0LL", 5)).size(), 5u);
}

TEST(Caption, NamesTheLocalHost)
{
    EXPECT_EQ(WindowCaption("PC7"), "Corvella - PC7");
}

// Shared by the two suites below, which give the same code different answers: 22 is refused as
// entry text but let through as a key.
struct TCharCase
{
    const char *Name;
    // Wide enough for a whole code point, such as 0x1F600, which does not fit in 16 bits.
    char32_t Code;
    bool Accepted;
};

void PrintTo(const TCharCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TypingRule : public ::testing::TestWithParam<TCharCase>
{
};

// EntryAccepts judges text that would stay in the entry, so every control character is refused
// here, even those that edit when typed.
TEST_P(TypingRule, KeepsOutWhatTheWireCannotCarry)
{
    EXPECT_EQ(EntryAccepts(GetParam().Code), GetParam().Accepted);
    // What the entry may hold, a key may type; a key may also edit.
    if (GetParam().Accepted) {
        // Checked in one direction only. Backspace, 8, shows why: it may be typed but never held.
        EXPECT_TRUE(EntryKeyAccepts(GetParam().Code));
    }
}

// Space to "~", and nothing else, whichever way the text comes.
INSTANTIATE_TEST_SUITE_P(
    Codes, TypingRule,
    ::testing::Values(TCharCase{"Letter", U'a', true}, TCharCase{"Space", U' ', true},
                      TCharCase{"Tilde126", 126, true}, TCharCase{"Nul", 0, false},
                      TCharCase{"CtrlA", 1, false}, TCharCase{"Bell", 7, false},
                      TCharCase{"Backspace", 8, false}, TCharCase{"Tab", 9, false},
                      TCharCase{"CtrlV", 22, false}, TCharCase{"Unit31", 31, false},
                      TCharCase{"LineFeed", 10, false}, TCharCase{"CarriageReturn", 13, false},
                      TCharCase{"Escape", 27, false}, TCharCase{"Delete127", 127, false},
                      TCharCase{"NoBreakSpace", 0xA0, false}, TCharCase{"LatinEAcute", 0xE9, false},
                      TCharCase{"Euro", 0x20AC, false}, TCharCase{"HighSurrogate", 0xD83D, false},
                      TCharCase{"Emoji", 0x1F600, false}),
    [](const auto &info) { return std::string(info.param.Name); });

// A suite of its own, because here the expected answer is that of EntryKeyAccepts.
class KeyRule : public ::testing::TestWithParam<TCharCase>
{
};

TEST_P(KeyRule, LetsTheEditingKeysThroughToTheEntry)
{
    EXPECT_EQ(EntryKeyAccepts(GetParam().Code), GetParam().Accepted);
}

// A key's control character edits (the entry inserts none of them); line
// feed, carriage return and escape are the keys' own business.
INSTANTIATE_TEST_SUITE_P(
    Codes, KeyRule,
    ::testing::Values(TCharCase{"Letter", U'a', true}, TCharCase{"CtrlA", 1, true},
                      TCharCase{"CtrlC", 3, true}, TCharCase{"Backspace", 8, true},
                      TCharCase{"CtrlV", 22, true}, TCharCase{"CtrlX", 24, true},
                      TCharCase{"LineFeed", 10, false}, TCharCase{"CarriageReturn", 13, false},
                      TCharCase{"Escape", 27, false}, TCharCase{"Delete127", 127, false},
                      TCharCase{"LatinEAcute", 0xE9, false}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(PreferenceItems, EachPreferenceHasItsMainItemAndTrayTwin)
{
    // Checked at design as the core's defaults are.
    const TPreferences defaults;
    // Names and texts are written out by hand, but the checked state comes from a default
    // TPreferences, so the menus cannot drift from what the core starts with.
    const struct
    {
        TPreference Preference;
        // The twin is named like the main item with "1" added, since the two are separate objects.
        std::string_view Text, Main, Twin;
        bool Checked;
    } expected[] = {
        {TPreference::AlwaysOnTop, "Always On Top", "mnuAlwaysOnTop", "mnuAlwaysOnTop1", defaults.AlwaysOnTop},
        {TPreference::HideWhenMinimized, "Hide When Minimized", "mnuMinimize", "mnuMinimize1",
         defaults.HideWhenMinimized},
        {TPreference::Beep, "Beep", "mnuBeep", "mnuBeep1", defaults.Beep},
        {TPreference::Activate, "Activate Form", "mnuActivate", "mnuActivate1", defaults.Activate},
        {TPreference::Notify, "Notify", "mnuNotify", "mnuNotify1", defaults.Notify},
    };
    for (const auto &row : expected) {
        // Puts the item's name into each failure message, which would otherwise not say which row
        // failed.
        SCOPED_TRACE(row.Main);
        const TPreferenceItems &items = PreferenceItems(row.Preference);
        // Shows that the lookup gave the entry asked for and not a neighbour in the table.
        EXPECT_EQ(items.Preference, row.Preference);
        EXPECT_EQ(items.Text, row.Text);
        EXPECT_EQ(items.Main, row.Main);
        EXPECT_EQ(items.Twin, row.Twin);
        EXPECT_EQ(items.Checked, row.Checked);
    }
}

// Both windows build both menus from these tables: each is well nested,
// names one object once, shows every preference once with its own item
// (the main one in the main menu, the twin in the tray's), and has its
// commands where the design has them.
TEST(MenuTables, NestedWithEveryPreferenceOnceAndOneNameForEachItem)
{
    // Declared outside the loop, so a name used in the main menu may not come back in the tray's.
    std::set<std::string_view> names;
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "tray" : "main");
        // The two tables may differ in length, and a span gives both the same type.
        const std::span<const TMenuEntry> rows = tray ? std::span<const TMenuEntry>(kTrayMenu)
                                                      : std::span<const TMenuEntry>(kMainMenu);
        // How many submenus are open: SubMenu adds one, End takes one away, and 0 is the menu bar
        // or the top of the tray's menu.
        int depth = 0;
        // Fresh for each menu, because each must show every preference once by itself.
        std::map<TPreference, int> shown;
        std::vector<TMenuCommand> commands;
        for (const TMenuEntry &entry : rows) {
            if (entry.Row == TMenuRow::SubMenu)
                ++depth;
            if (entry.Row == TMenuRow::End) {
                --depth;
                // An End with no open submenu would bring this to -1. The test stops there, as
                // later depths would mean nothing.
                ASSERT_GE(depth, 0);
                // An End row only closes a menu, so the name and command checks are skipped.
                continue;
            }
            // The tray's menu has no bar, so its items may stand at depth 0.
            if (!tray) {
                EXPECT_TRUE(depth > 0 || entry.Row == TMenuRow::SubMenu) << "the menu bar holds menus only";
            }
            // insert reports false for a name already taken. Separators are checked too, because
            // the filter for items comes after this.
            EXPECT_TRUE(names.insert(MenuName(entry, tray)).second) << MenuName(entry, tray);
            if (entry.Row != TMenuRow::Item)
                continue;
            commands.push_back(entry.Command);
            // The preference is looked at only for checkable entries; the others are plain
            // commands.
            if (MenuCheckable(entry)) {
                ++shown[entry.Preference];
                const TPreferenceItems &items = PreferenceItems(entry.Preference);
                EXPECT_EQ(MenuName(entry, tray), tray ? items.Twin : items.Main);
                // Both menus show the same text for a preference, and only the item's name
                // differs.
                EXPECT_EQ(MenuText(entry), KeyedMenuText(items.Text));
                EXPECT_EQ(MenuCheckedAtDesign(entry), items.Checked);
            }
            // Restore is the only default item. It appears in the tray's menu alone, so the main
            // menu has none.
            EXPECT_EQ(entry.Default, entry.Command == TMenuCommand::Restore);
        }
        // Catches a submenu that is never closed.
        EXPECT_EQ(depth, 0);
        for (const TPreferenceItems &items : kPreferenceItems) {
            // Indexing the map gives 0 for a preference that was not seen, so a missing one fails
            // as 0 and a repeated one as 2.
            EXPECT_EQ(shown[items.Preference], 1) << items.Main;
            EXPECT_GE(MenuRowOf(rows, items.Preference), 0);
        }
        // Exit is in both menus, Restore only in the tray's and About only in the main one.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), TMenuCommand::Exit), 1);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), TMenuCommand::Restore), tray ? 1 : 0);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), TMenuCommand::About), tray ? 0 : 1);
    }
}

// Every menu and item shows an access key, a letter of its own text, and no
// key twice in one menu (the menu bar counts as one).
TEST(MenuTables, EveryRowHasAnAccessKeyOfItsOwnInItsMenu)
{
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "tray" : "main");
        const std::span<const TMenuEntry> rows = tray ? std::span<const TMenuEntry>(kTrayMenu)
                                                      : std::span<const TMenuEntry>(kMainMenu);
        // A stack with the innermost menu last. It starts with one set, for the menu bar or the
        // top of the tray's menu.
        std::vector<std::set<char>> open(1);   // the keys taken in each open menu
        for (const TMenuEntry &entry : rows) {
            if (entry.Row == TMenuRow::End) {
                // Forgets the closed menu's keys, so the next row is compared with the outer menu
                // again. This relies on the nesting checked in the test above.
                open.pop_back();
                continue;
            }
            // A separator has no text and so no key.
            if (entry.Row == TMenuRow::Separator)
                continue;
            const std::string_view text = MenuText(entry);
            const std::size_t mark = text.find('&');
            // Stops the test here, because the character after the mark is read below; a "&" at
            // the very end would mark nothing.
            ASSERT_TRUE(mark != std::string_view::npos && mark + 1 < text.size()) << text;
            // A second mark would leave it unclear which letter is the key.
            EXPECT_EQ(text.find('&', mark + 1), std::string_view::npos) << text;
            std::string plain(text);
            plain.erase(mark, 1);
            // Takes the mark out and has it put back: "&Application" becomes "Application", and
            // KeyedMenuText must return the marked form.
            EXPECT_EQ(KeyedMenuText(plain), text) << "the key marks the plain text";
            // Lower case, so that "&E" and "&e" count as the same key. The cast is needed because
            // tolower is undefined for negative values.
            const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(text[mark + 1])));
            EXPECT_TRUE(open.back().insert(key).second) << "a key twice in one menu: " << text;
            // Opened only after the submenu's own key has been entered, since that key belongs to
            // the menu holding it and not to its contents.
            if (entry.Row == TMenuRow::SubMenu)
                open.emplace_back();
        }
    }
    // A known text gets its mark, and one that belongs to no item comes back unchanged.
    EXPECT_EQ(KeyedMenuText("Application"), "&Application");
    EXPECT_EQ(KeyedMenuText("no such item"), "no such item");
}

} // namespace
} // namespace corvella::testing
