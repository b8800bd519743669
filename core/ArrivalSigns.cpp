/*
 * Counts the lines that arrive while the window is inactive and picks those that earn a desktop
 * notice. LinesShown adds a batch to the unread count, then limits notices by tick, per sender and
 * across all senders. WindowActivated resets the count and both limits together. Received names
 * and text pass through NoticeText on their way into hints and notices; EscapeMarkup is a separate
 * step, so notices come back unescaped.
 */
#include "core/ArrivalSigns.h"

#include "core/Presentation.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace corvella {

std::string NoticeText(std::string text)
{
    return ShownLogLine(std::move(text));
}

std::string EscapeMarkup(const std::string &text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input, so an inserted ampersand is never escaped again: "<" gives "&lt;",
    // not "&amp;lt;".
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string UnreadHint(const std::string &caption, int unread, const std::string &lastSender)
{
    if (unread <= 0)
        return caption;
    const std::string sender = NoticeText(lastSender);
    if (unread == 1)
        return caption + "\n1 new line, from " + sender;
    return caption + '\n' + std::to_string(unread) + " new lines, the last from " + sender;
}

std::vector<TNotice> TArrivalSigns::LinesShown(const std::vector<TShownLine> &lines, bool windowActive,
                                               bool notify, std::uint32_t now)
{
    std::vector<TNotice> notices;
    if (windowActive || lines.empty())
        return notices;
    // The count stops at INT_MAX instead of overflowing: with 2 left, a batch of 5 adds 2.
    const int room = INT_MAX - m_unread;
    m_unread += static_cast<int>(std::min<std::size_t>(lines.size(), static_cast<std::size_t>(room)));
    m_lastSender = lines.back().Sender;
    if (!notify)
        return notices;

    // Ticks are unsigned differences: what is older than the spacing goes.
    const auto old = [now](std::uint32_t tick) { return now - tick >= kNoticeSpacingMs; };
    // Unsigned subtraction survives the tick's wrap: from 0xFFFFFF00 to 0x1000 is 4352 ms, so that
    // entry stays.
    m_recent.erase(std::remove_if(m_recent.begin(), m_recent.end(), old), m_recent.end());
    for (auto it = m_lastNotice.begin(); it != m_lastNotice.end();)
        it = old(it->second) ? m_lastNotice.erase(it) : std::next(it);

    if (m_recent.size() >= static_cast<std::size_t>(kNoticesPerSpacing))
        return notices;   // a flood: nothing more to say for now
    // The last line of each sender in the batch, in the order they first
    // came: one notice says it.
    std::vector<const TShownLine *> latest;
    // The keys view the Sender strings in lines, which outlive this map.
    std::unordered_map<std::string_view, std::size_t> place;
    for (const TShownLine &line : lines) {
        // The index is the slot a new sender would take: senders A, B, A leave A's second line
        // first, then B's.
        const auto [it, added] = place.emplace(line.Sender, latest.size());
        if (added)
            latest.push_back(&line);
        else
            latest[it->second] = &line;
    }
    for (const TShownLine *line : latest) {
        if (m_recent.size() >= static_cast<std::size_t>(kNoticesPerSpacing))
            break;
        // Entries that survived the pruning are still within the spacing; skipping one uses none
        // of the shared allowance.
        if (m_lastNotice.count(line->Sender) != 0)
            continue;
        m_lastNotice[line->Sender] = now;
        m_recent.push_back(now);
        // The key stays the raw name; only the shown texts are cleaned.
        notices.push_back({line->Sender, NoticeText(line->Private ? '~' + line->Sender : line->Sender),
                           NoticeText(line->Text)});
    }
    return notices;
}

bool TArrivalSigns::WindowActivated()
{
    const bool had = m_unread != 0;
    m_unread = 0;
    m_lastSender.clear();
    // A sender heard from again after the user has looked is news at once.
    m_lastNotice.clear();
    m_recent.clear();
    return had;
}

} // namespace corvella
