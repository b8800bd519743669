#pragma once

#include <string>
#include <vector>

namespace corvella {

enum class TPreference { AlwaysOnTop, HideWhenMinimized, Beep, Activate, Notify };

// The log keeps at most this many lines, the oldest going first: any host
// on the network can add lines, and an unbounded log would let one exhaust
// every copy's memory.
inline constexpr int kLogLineLimit = 100000;

// One line that the core shows, with its parts: a log shows Line, the
// terminal's records take the parts (each datagram is decoded once).
struct TShownLine
{
    std::string Line;      // sender ": " text, with "~" before a private line's sender
    std::string Sender;
    std::string Address;   // the sender's, dotted IPv4
    bool Private = false;  // addressed to listed hosts, not to everybody
    std::string Text;
    std::vector<std::string> Targets;   // a private line's, as its frame names them
};

// What the core asks of a front-end. User-interface thread only.
class IChatView
{
public:
    virtual ~IChatView() = default;
    // Lines to add at the end of the log, in order (single-byte text, no
    // line breaks added). One call per turn of received datagrams, or per
    // datagram handled outside a turn. The log then drops its oldest lines
    // beyond kLogLineLimit.
    virtual void AppendLines(const std::vector<TShownLine> &lines) = 0;
    // Row 0 is always "- Public -"; rows are >= 1. address: where the host
    // was last heard from (dotted IPv4; through a bridge, the bridge's), or
    // empty when nothing was heard (a host listed by hand).
    virtual void InsertTarget(int row, const std::string &name, const std::string &address) = 0;
    virtual void RemoveTarget(int row) = 0;
    // What a double click on the tray icon does: un-minimize, show, raise, activate.
    virtual void RestoreWindow() = 0;
    virtual void Beep() = 0;
    // A preference changed (load or toggle): the front-end updates both
    // menus' check marks and applies on-top / minimize-to-tray itself.
    virtual void PreferenceChanged(TPreference preference, bool on) = 0;
};

} // namespace corvella
