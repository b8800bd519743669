/*
 * Turns the chat core's results and the program's own facts into what a window shows: message
 * boxes, captions, cleaned received text and menu texts. The functions keep no state and call no
 * toolkit; each works from its arguments and constant tables, so the order of calls does not
 * matter. The menu helpers all rest on MenuCheckable, which decides whether a row reads its name,
 * text and check mark from kPreferenceItems or from the row itself.
 */
#include "core/Presentation.h"

#include "core/ChatCore.h"

#include <algorithm>
#include <utility>

namespace corvella {

namespace {

const std::string kSendFailed = "Send Failed";
const std::string kError = "Error";

} // namespace

bool operator==(const TMessageBox &a, const TMessageBox &b)
{
    return a.Text == b.Text && a.Caption == b.Caption && a.Icon == b.Icon;
}

// Starts from a result that does nothing and sets only what a status needs. ClearEntry is set for
// Sent alone, so after a refusal or a failure the typed text stays in the entry for another try.
TSendShown ShownForSend(const TSendResult &result)
{
    TSendShown shown;
    switch (result.Status) {
    case TSendStatus::Sent:
        shown.ClearEntry = true;
        break;
    case TSendStatus::Empty:
        break;
    case TSendStatus::TooSoon:
        shown.Box = TMessageBox{"Please wait for a second before sending another message.", kSendFailed,
                                TMessageIcon::Warning};
        break;
    case TSendStatus::NoTarget:
        shown.Box = TMessageBox{"Please select the target...", kSendFailed, TMessageIcon::Error};
        shown.FocusTargets = true;
        break;
    case TSendStatus::TooLong:
        shown.Box = TMessageBox{"The message is too long for the chosen targets. "
                                "Shorten it or choose fewer targets.",
                                kSendFailed, TMessageIcon::Warning};
        break;
    case TSendStatus::Failed:
        shown.Box = TMessageBox{result.Error, kError, TMessageIcon::Error};
        break;
    }
    return shown;
}

// The cause is rewritten as a sentence below the fixed text: "port in use" gives "Cannot open
// socket", a blank line, then "Port in use.". An empty cause adds nothing, and that test also
// keeps sentence[0] and back() off an empty string.
TMessageBox CannotOpenSocketBox(const std::string &cause)
{
    std::string text = "Cannot open socket";
    if (!cause.empty()) {
        // The endpoint's words as a sentence of their own.
        std::string sentence = cause;
        // Only a to z is raised, by code and not by locale, so a first byte of another alphabet in
        // the system's encoding stays intact.
        if (sentence[0] >= 'a' && sentence[0] <= 'z')
            sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
        if (sentence.back() != '.')
            sentence += '.';
        text += "\n\n" + sentence;
    }
    return {text, kError, TMessageIcon::Error};
}

std::optional<TMessageBox> ClosingBox(const std::vector<std::string> &failures)
{
    if (failures.empty())
        return std::nullopt;
    std::string text = "Corvella is closing, but:";
    for (const std::string &failure : failures)
        text += "\n" + failure;
    return TMessageBox{text, kError, TMessageIcon::Error};
}

TMessageBox ManualMissingBox(const std::vector<std::string> &lookedFor)
{
    std::string text = "Can not find file : '" + std::string(kManualFile) + "'";
    for (std::size_t i = 0; i < lookedFor.size(); ++i) {
        // The separator is chosen before each path: one path reads "Looked for A.", two "Looked
        // for A and B.", three "Looked for A, B and C.".
        if (i == 0)
            text += "\n\nLooked for ";
        else
            text += i + 1 == lookedFor.size() ? " and " : ", ";
        text += lookedFor[i];
    }
    if (!lookedFor.empty())
        text += ".";
    return {text, "Help", TMessageIcon::Error};
}

TMessageBox ManualNotOpenedBox(const std::string &path)
{
    return {"The user manual '" + path + "' could not be opened: no program to show it is set up.", kError,
            TMessageIcon::Error};
}

std::string AboutText(const TFileVersion &version)
{
    return "Corvella\n"
           "A serverless chat for the local network\n\n"
           "Version "
           + std::to_string(version.Major) + "." + std::to_string(version.Minor)
           + "\nCopyright (C) 2026 The Corvella developers";
}

TMessageBox AboutBox(const TFileVersion &version)
{
    return {AboutText(version), "About", TMessageIcon::Information};
}

std::string WindowCaption(const std::string &localHostName)
{
    return "Corvella - " + localHostName;
}

namespace {

// Replaces byte for byte, so the length is unchanged. The cast matters where char is signed:
// without it bytes from 0x80 up would be negative and count as below 32. The placeholder is
// neither below 32 nor 127, so a second pass changes nothing.
std::string WithControlsShown(std::string text)
{
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = kControlShownAs;
    return text;
}

} // namespace

std::string ShownLogLine(std::string line)
{
    return WithControlsShown(std::move(line));
}

std::string ShownHostName(std::string name)
{
    return WithControlsShown(std::move(name));
}

bool EntryAccepts(char32_t c)
{
    return c >= kLowestEntryChar && c <= kHighestEntryChar;
}

// Looser than EntryAccepts below 32: backspace (8) passes here but is no character of the text.
// Passing this test therefore does not replace EntryAccepts for what ends up in the entry.
bool EntryKeyAccepts(char32_t c)
{
    return c != 10 && c != 13 && c != 27 && c <= kHighestEntryChar;
}

std::string_view KeyedMenuText(std::string_view text)
{
    // Application, its submenu, Edit, Help and the tray menu each have
    // their own letters; the tray shares the Application menu's.
    static constexpr std::pair<std::string_view, std::string_view> kKeyed[] = {
        {"Application", "&Application"},
        {"Always On Top", "Always On &Top"},
        {"Hide When Minimized", "&Hide When Minimized"},
        {"On Message Arrival", "On &Message Arrival"},
        {"Beep", "&Beep"},
        {"Activate Form", "&Activate Form"},
        {"Notify", "&Notify"},
        {"Exit Corvella", "E&xit Corvella"},
        {"Restore", "&Restore"},
        {"Edit", "&Edit"},
        {"Copy Messages", "&Copy Messages"},
        {"Clear Messages", "C&lear Messages"},
        {"Help", "&Help"},
        {"User Manual", "User &Manual"},
        {"About", "&About"},
    };
    // Matches the whole text, case included. A hit returns a view of a literal; otherwise the
    // caller's own view comes back, valid only as long as the caller's text.
    for (const auto &[plain, keyed] : kKeyed)
        if (plain == text)
            return keyed;
    return text;
}

// The enum value is the index, with no search; the static_assert beside kPreferenceItems keeps
// rows and enum in step.
const TPreferenceItems &PreferenceItems(TPreference preference)
{
    return kPreferenceItems[static_cast<std::size_t>(preference)];
}

std::string_view MenuName(const TMenuEntry &entry, bool tray)
{
    if (!MenuCheckable(entry))
        return entry.Name;
    const TPreferenceItems &items = PreferenceItems(entry.Preference);
    return tray ? items.Twin : items.Main;
}

std::string_view MenuText(const TMenuEntry &entry)
{
    return KeyedMenuText(MenuCheckable(entry) ? PreferenceItems(entry.Preference).Text : entry.Text);
}

// Other rows carry AlwaysOnTop in their Preference field as a filler, so this has to hold before
// that field is read.
bool MenuCheckable(const TMenuEntry &entry)
{
    return entry.Row == TMenuRow::Item && entry.Command == TMenuCommand::Preference;
}

bool MenuCheckedAtDesign(const TMenuEntry &entry)
{
    return MenuCheckable(entry) && PreferenceItems(entry.Preference).Checked;
}

// Counts separators, submenu and End rows too: Beep is row 4 of kMainMenu but row 3 of kTrayMenu.
int MenuRowOf(std::span<const TMenuEntry> menu, TPreference preference)
{
    for (std::size_t row = 0; row < menu.size(); ++row)
        if (MenuCheckable(menu[row]) && menu[row].Preference == preference)
            return static_cast<int>(row);
    return -1;
}

} // namespace corvella
