#pragma once

// What every window shows beyond its widgets, decided once: the boxes'
// texts, captions and icons, the About text, the caption, the typing rule,
// the design's sizes, colours and fonts, and which menu items show each
// preference. A front-end only turns these into its toolkit's calls.
// Texts are single-byte; failures the core reports are in the system's
// encoding, and a front-end converts box texts as it converts those.

#include "core/ChatView.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella {

struct TSendResult;

enum class TMessageIcon { Error, Warning, Information };

// A modal message box owned by the window.
struct TMessageBox
{
    std::string Text;
    std::string Caption;
    TMessageIcon Icon = TMessageIcon::Information;
};

bool operator==(const TMessageBox &a, const TMessageBox &b);

// What the window does with the result of a send.
struct TSendShown
{
    bool ClearEntry = false;     // the line went out: the entry is emptied
    bool FocusTargets = false;   // the target list takes the focus, else the entry keeps it
    std::optional<TMessageBox> Box;
};

TSendShown ShownForSend(const TSendResult &result);

// Start-up could not bind or probe: the box, then the program ends. cause:
// what the endpoint reported (the port in use, no network), shown under
// the box's text.
TMessageBox CannotOpenSocketBox(const std::string &cause);
// What Close reported, or nothing when all went well.
std::optional<TMessageBox> ClosingBox(const std::vector<std::string> &failures);

inline constexpr std::string_view kManualFile = "manual.html";
// No manual where the window looked for it; lookedFor: the full paths it
// tried, named in the box when given.
TMessageBox ManualMissingBox(const std::vector<std::string> &lookedFor = {});
// The manual is there but the system has no program to show it.
TMessageBox ManualNotOpenedBox(const std::string &path);

// The program's file version, its most significant 32 bits; without version
// information both numbers are 65535.
struct TFileVersion
{
    std::uint16_t Major = 0xFFFF;
    std::uint16_t Minor = 0xFFFF;
};

std::string AboutText(const TFileVersion &version);
TMessageBox AboutBox(const TFileVersion &version);

// The window's title, the task bar's and the tray icon's hint.
std::string WindowCaption(const std::string &localHostName);

// The typing rule: the entry holds the characters from space to "~", all
// the wire carries as typed. EntryAccepts judges a character that enters the
// text, however it comes (typed, pasted, dropped, given to corvella-cli);
// EntryKeyAccepts a typed character before the entry handles it, which lets
// through the control characters that edit the text (backspace, the
// clipboard shortcuts) and keeps out line feed, carriage return and escape.
inline constexpr char32_t kLowestEntryChar = 32;
inline constexpr char32_t kHighestEntryChar = 126;
bool EntryAccepts(char32_t c);
bool EntryKeyAccepts(char32_t c);
// The entry's length at design; start-up sets the core's EntryLimit.
inline constexpr int kEntryDesignLimit = 896;

// Received text as the windows show it: every control byte (below 32, and
// 127) becomes kControlShownAs, so one datagram stays one line. A line feed
// or carriage return would start a second line that reads as another
// host's; a NUL (what a byte 0x80, a pasted cp1252 "€", unpacks to) would
// cut the line where C-string APIs and screen readers stop, and in the
// Windows log the rest of its turn with it. A tab becomes the placeholder
// too: as a blank it would make "A\tB" look like the host "A B". Received
// text is 7-bit: the placeholder is never a character that arrived.
inline constexpr char kControlShownAs = '\xA4';   // Latin-1 "¤"
inline constexpr char kNulShownAs = kControlShownAs;
std::string ShownLogLine(std::string line);
// A host name as the target list shows it: the same rule, one row a name.
std::string ShownHostName(std::string name);

inline constexpr std::string_view kLogLabel = "Messages :";
inline constexpr std::string_view kTargetsLabel = "Targets :";
inline constexpr std::string_view kSendLabel = "Send";

// A place in the client coordinates of the control's parent (the client
// area, or the pane of the splitter that holds it).
struct TDesignRect
{
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

// The design's sizes, in pixels at 96 dots per inch. A control anchored to
// the right or the bottom keeps its distance from that edge as it is here.
struct TDesignSizes
{
    int ClientWidth = 468;
    int ClientHeight = 259;
    int MinimumWidth = 400;
    int MinimumHeight = 140;
    int SeparatorHeight = 2;            // Panel1, the line under the menu bar
    TDesignRect Panel2{4, 4, 459, 229};
    int SplitterWidth = 5;
    int MinimumPane = 80;               // neither side of the splitter gets narrower
    int Panel3Width = 99;               // the target pane
    int LabelX = 4;                     // Label1 and Label2 in their panes
    int LabelY = 2;
    TDesignRect Memo1{0, 18, 355, 211};     // in Panel4
    TDesignRect ListBox1{0, 18, 99, 211};   // in Panel3
    int ItemHeight = 13;                // a row of the target list
    TDesignRect EdMessage{4, 237, 402, 19};
    TDesignRect Shape1{412, 237, 51, 19};
    TDesignRect LbSend{418, 240, 40, 13};
    int FontHeight = 11;                // 8 point
};

inline constexpr TDesignSizes kDesignSizes{};

struct TRgb
{
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;
};

struct TDesignColours
{
    TRgb Window{166, 202, 240};    // sky blue: the client area and its panels
    TRgb Box{238, 238, 238};       // light gray: the log, the target list, the entry
    TRgb Text{0, 0, 0};            // on the window and the boxes, whatever the theme
    TRgb SendFace{128, 128, 128};  // Shape1 and the Send label
    TRgb SendHover{255, 255, 255}; // the Send label's text under the mouse
};

inline constexpr TDesignColours kDesignColours{};

struct TDesignFont
{
    std::string_view Face;
    bool Bold = false;
};

inline constexpr TDesignFont kWindowFont{"Tahoma", false};
inline constexpr TDesignFont kSendFont{"MS Sans Serif", true};

// A preference and the two menu items that show it: the main menu's item
// holds the state, its tray twin mirrors it. Rows in TPreference order.
struct TPreferenceItems
{
    TPreference Preference;
    std::string_view Text;
    std::string_view Main;
    std::string_view Twin;
    bool Checked = false;   // at design: the preference's default
};

inline constexpr TPreferenceItems kPreferenceItems[] = {
    {TPreference::AlwaysOnTop, "Always On Top", "mnuAlwaysOnTop", "mnuAlwaysOnTop1", false},
    {TPreference::HideWhenMinimized, "Hide When Minimized", "mnuMinimize", "mnuMinimize1", false},
    {TPreference::Beep, "Beep", "mnuBeep", "mnuBeep1", true},
    {TPreference::Activate, "Activate Form", "mnuActivate", "mnuActivate1", false},
    {TPreference::Notify, "Notify", "mnuNotify", "mnuNotify1", true},
};

static_assert([] {
    for (std::size_t row = 0; row < std::size(kPreferenceItems); ++row)
        if (static_cast<std::size_t>(kPreferenceItems[row].Preference) != row)
            return false;
    return std::size(kPreferenceItems) == 5;
}());

const TPreferenceItems &PreferenceItems(TPreference preference);

// What a menu item does: one command whichever window and menu it is in.
enum class TMenuCommand { Preference, Exit, CopyMessages, ClearMessages, Manual, About, Restore };

// A row of a menu: an item, a separator, or a submenu whose rows follow it
// up to its End row. A preference's row (PreferenceRow) takes its name,
// text and design check mark from kPreferenceItems: its Main item in the
// main menu, its Twin in the tray's. The main menu's top rows are the menu
// bar's menus.
enum class TMenuRow { Item, Separator, SubMenu, End };

struct TMenuEntry
{
    TMenuRow Row = TMenuRow::Item;
    std::string_view Name;   // the object name; a preference's comes from its items
    std::string_view Text;
    TMenuCommand Command = TMenuCommand::Exit;
    TPreference Preference = TPreference::AlwaysOnTop;   // Command Preference only
    bool Default = false;    // drawn bold: what a double click on the tray icon does
};

constexpr TMenuEntry ItemRow(std::string_view name, std::string_view text, TMenuCommand command,
                             bool isDefault = false)
{
    return {TMenuRow::Item, name, text, command, TPreference::AlwaysOnTop, isDefault};
}
constexpr TMenuEntry PreferenceRow(TPreference preference)
{
    return {TMenuRow::Item, {}, {}, TMenuCommand::Preference, preference, false};
}
constexpr TMenuEntry SeparatorRow(std::string_view name)
{
    return {TMenuRow::Separator, name, {}, TMenuCommand::Exit, TPreference::AlwaysOnTop, false};
}
constexpr TMenuEntry SubMenuRow(std::string_view name, std::string_view text)
{
    return {TMenuRow::SubMenu, name, text, TMenuCommand::Exit, TPreference::AlwaysOnTop, false};
}
constexpr TMenuEntry EndRow()
{
    return {TMenuRow::End, {}, {}, TMenuCommand::Exit, TPreference::AlwaysOnTop, false};
}

inline constexpr TMenuEntry kMainMenu[] = {
    SubMenuRow("mnuApplication", "Application"),
    PreferenceRow(TPreference::AlwaysOnTop),
    PreferenceRow(TPreference::HideWhenMinimized),
    SubMenuRow("mnuOnArrival", "On Message Arrival"),
    PreferenceRow(TPreference::Beep),
    PreferenceRow(TPreference::Activate),
    PreferenceRow(TPreference::Notify),
    EndRow(),
    SeparatorRow("N1"),
    ItemRow("mnuExit", "Exit Corvella", TMenuCommand::Exit),
    EndRow(),
    SubMenuRow("mnuEdit", "Edit"),
    ItemRow("mnuCopyMessages", "Copy Messages", TMenuCommand::CopyMessages),
    SeparatorRow("N2"),
    ItemRow("mnuClear", "Clear Messages", TMenuCommand::ClearMessages),
    EndRow(),
    SubMenuRow("mnuHelp", "Help"),
    ItemRow("mnuManual", "User Manual", TMenuCommand::Manual),
    SeparatorRow("N4"),
    ItemRow("mnuAbout", "About", TMenuCommand::About),
    EndRow(),
};

// The tray icon's menu (Popup1). Restore shows only while the window is hidden.
inline constexpr TMenuEntry kTrayMenu[] = {
    PreferenceRow(TPreference::AlwaysOnTop),
    PreferenceRow(TPreference::HideWhenMinimized),
    SubMenuRow("mnuOnArrival1", "On Message Arrival"),
    PreferenceRow(TPreference::Beep),
    PreferenceRow(TPreference::Activate),
    PreferenceRow(TPreference::Notify),
    EndRow(),
    SeparatorRow("N3"),
    ItemRow("mnuRestore", "Restore", TMenuCommand::Restore, true),
    ItemRow("mnuExit1", "Exit Corvella", TMenuCommand::Exit),
};

// A row's object name and text, a preference's from its items.
std::string_view MenuName(const TMenuEntry &entry, bool tray);
// With its access key after "&" (Alt+A opens Application, then T toggles
// Always On Top), one key per letter within each menu (KeyedMenuText). The
// plain text stays the item's name: what a screen reader reads (Qt leaves
// the "&" out of an item's accessible name), what tests find.
std::string_view MenuText(const TMenuEntry &entry);
// text with its access key marked, or text itself when it has none.
std::string_view KeyedMenuText(std::string_view text);
// Whether a row has a check mark, and whether it has one at design.
bool MenuCheckable(const TMenuEntry &entry);
bool MenuCheckedAtDesign(const TMenuEntry &entry);
// The row of menu that shows preference; -1 if none does.
int MenuRowOf(std::span<const TMenuEntry> menu, TPreference preference);

} // namespace corvella
