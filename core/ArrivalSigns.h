#pragma once

// What the windows show of lines that arrive while the user looks
// elsewhere: the tray icon's unread mark and hint, and the desktop
// notifications, decided once for both windows.

#include "core/ChatView.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvella {

// One desktop notification: plain text, never markup.
struct TNotice
{
    std::string Sender;    // the key its replacement goes by
    std::string Summary;   // the sender
    std::string Body;      // the line's text
};

// A sender's next notification comes no sooner than this after its last;
// and no more than kNoticesPerSpacing of all senders come in that time, so
// that a flood of names cannot bury the desktop.
inline constexpr std::uint32_t kNoticeSpacingMs = 5000;
inline constexpr int kNoticesPerSpacing = 4;
// The hint's count follows at most this often while lines keep coming (the
// mark itself comes at once): each change is a call to the tray's host.
inline constexpr int kHintDelayMs = 300;

// Received text made fit for a notification or a hint: as the log shows
// it, every control byte the placeholder (one line, nothing cut).
std::string NoticeText(std::string text);
// Markup-escaped for a notification server that reads its body as markup
// (the freedesktop service does): & < > " '.
std::string EscapeMarkup(const std::string &text);

// The tray icon's hint: the caption, and while lines are unread how many
// and who sent the last.
std::string UnreadHint(const std::string &caption, int unread, const std::string &lastSender);

// User-interface thread only.
class TArrivalSigns final
{
public:
    // Lines the log has just shown. Counted unread unless the window is
    // shown and active; the notices to show now (notify: the Notify
    // preference) come back, at most one per sender, none while active.
    std::vector<TNotice> LinesShown(const std::vector<TShownLine> &lines, bool windowActive, bool notify,
                                    std::uint32_t now);
    // The window is shown and active: nothing is unread any more. True when
    // something was.
    bool WindowActivated();

    int Unread() const { return m_unread; }
    const std::string &LastSender() const { return m_lastSender; }

private:
    int m_unread = 0;
    std::string m_lastSender;
    std::map<std::string, std::uint32_t> m_lastNotice;   // sender -> tick of its last notice
    std::vector<std::uint32_t> m_recent;                 // ticks of the notices of the last spacing
};

} // namespace corvella
