#pragma once

#include "core/ChatView.h"
#include "core/Roster.h"
#include "core/WindowPlace.h"
#include "platform/Post.h"
#include "platform/UdpEndpoint.h"
#include "wire/Frame.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvella {

class ISettingsStore;
class ITickSource;
class TKelTimer;
class TUiDatagramQueue;
class TUiHandOver;

inline constexpr std::string_view kPublicTarget = "- Public -";
// The lines of one copy follow one another at least this far apart.
inline constexpr std::uint32_t kSendSpacingMs = 1000;

// The send rule's trimming: every leading and trailing character whose
// code is 32 or less goes. The terminal's sender trims the same way.
std::string TrimBlanks(const std::string &text);

// What the core runs on: the real services in each front-end's main, fakes
// in tests. Not owned; they must outlive the core.
struct TChatServices
{
    IUdpEndpoint *Endpoint = nullptr;
    ITickSource *Tick = nullptr;
    ISettingsStore *Settings = nullptr;
    IChatView *View = nullptr;
    TPostFn Post;   // to the user-interface thread
};

struct TPreferences
{
    bool AlwaysOnTop = false;
    bool HideWhenMinimized = false;
    bool Beep = true;
    bool Activate = false;
    bool Notify = true;   // desktop notifications of lines that arrive unseen

    // The flag of one preference.
    bool &operator[](TPreference preference);
    bool operator[](TPreference preference) const;
};

// Each preference with the name its value is stored under, in the order
// they are read and written. The names are kept as existing installs have
// them ("OMA": On Message Arrival).
struct TStoredPreference
{
    TPreference Preference;
    std::string_view Name;
};

inline constexpr TStoredPreference kStoredPreferences[] = {
    {TPreference::AlwaysOnTop, "Always On Top"},
    {TPreference::HideWhenMinimized, "Hide When Minimized"},
    // A stored name, kept for existing installs: the value is the beep on arrival.
    {TPreference::Beep, "OMA Beep"},
    {TPreference::Activate, "OMA Activate Form"},
    // After the four, so that settings kept before it keep theirs.
    {TPreference::Notify, "OMA Notify"},
};

// Why Start failed: another copy on this machine holds the port, or
// anything else ("Cannot open socket").
enum class TStartStatus { Started, PortTaken, Failed };

struct TStartResult
{
    TStartStatus Status = TStartStatus::Started;
    std::string Error;   // not Started: what the endpoint reported
    explicit operator bool() const { return Status == TStartStatus::Started; }
};

enum class TSendStatus { Sent, Empty, TooSoon, NoTarget, TooLong, Failed };

struct TSendResult
{
    TSendStatus Status = TSendStatus::Sent;
    std::string Error;   // Failed: what the endpoint reported
};

// The chat state and rules. Its members are grouped below by the thread
// that calls them: the user-interface thread (the one that constructs it)
// for nearly all, the timer's worker for the presence tick, the listener
// for what it absorbs. Debug builds assert the calling thread at every
// entry point of the user-interface thread.
class TChatCore final
{
public:
    // ---- User-interface thread ----

    explicit TChatCore(const TChatServices &services);
    // Abandons the read queue and the hand-over, joins the timer's worker
    // and the listener; sends nothing.
    ~TChatCore();
    TChatCore(const TChatCore &) = delete;
    TChatCore &operator=(const TChatCore &) = delete;

    // Bind, probe ("|C|TEST|||", which starts the presence timer), load the
    // preferences (PreferenceChanged for each). On failure ("Cannot open
    // socket") the endpoint is already deactivated; a window shows the box
    // and ends with status 1, the terminal tells a taken port apart.
    TStartResult Start();
    bool Started() const;

    const std::string &LocalHostName() const;
    int EntryLimit() const;   // the endpoint's buffer less the room for the frame

    // Incoming. Datagrams from the endpoint arrive through the core's own
    // read queue; these are public for tests/fuzzing.
    void HandleDatagramNow(const std::string &data, const std::string &peerAddress);
    void HandleTurn(const std::vector<TDatagram> &datagrams);   // one AppendLines at the end

    // The peer has been heard now / has announced that it leaves.
    void RefreshHost(const std::string &name);
    void RemoveHost(const std::string &name);

    // The send rule (the window's Send). typed: the entry's text,
    // single-byte. selectedRows: the selected rows of the target list
    // (row 0 = "- Public -"), any order.
    TSendResult Send(const std::string &typed, const std::vector<int> &selectedRows);
    // The same with names: empty = public.
    TSendResult SendTo(const std::string &typed, const std::vector<std::string> &targets);
    const std::string &LastSentText() const;   // Up-arrow recall

    void TogglePreference(TPreference preference);
    const TPreferences &Preferences() const;

    // Where the window was when it last closed, read with the preferences
    // at Start; none when it was never stored (or not whole).
    const std::optional<TWindowPlace> &StoredPlace() const;
    // Where the window is now: Close stores it after the preferences.
    void SetWindowPlace(const TWindowPlace &place);

    // The exit frame, then the five preferences saved, then the window's
    // place when one was given. Afterwards nothing more
    // is broadcast (the presence timer is stopped first; a later Send gives
    // Failed). Returns what failed, as sentences (empty: all fine). Idempotent.
    std::vector<std::string> Close();

    const TRoster &Roster() const;   // Rows(): "- Public -" then listed hosts
    std::uint32_t MessageCounter() const;
    // The presence timer, for tests that look at or slow it.
    TKelTimer &PresenceTimer();

    // ---- The timer's worker (tests: any thread) ----

    // The presence tick. The sweep is handed to the user-interface thread
    // only when it would remove a host.
    void OnPresenceTick();

private:
    // ---- Listener thread (tests: any thread), under the read queue's lock ----

    // true for a datagram received at tick received (unless it carries its
    // own) and fully dealt with there. What it decodes and passes on stays
    // in datagram.Decoded, decoded once. Touches only what is set at
    // construction and the roster's listed ticks.
    bool Absorbs(TDatagram &datagram, std::uint32_t received);

    // ---- User-interface thread ----

    void ExpectUiThread() const;   // debug builds: asserts the calling thread
    // Empty or TooSoon for trimmed text that may not go out; Sent otherwise.
    TSendStatus Refusal(const std::string &text) const;
    TSendResult SendFrame(const std::string &typed, const std::string &text,
                          const std::vector<std::string> &targets);
    // received: the tick at which the datagram arrived.
    void HandleDatagram(const std::string &data, const std::string &peerAddress, std::uint32_t received);
    void HandleFrameText(const std::string &frameText, const std::string &peerAddress, std::uint32_t received);
    void HandleChatLine(const TFrameFields &fields, const std::string &peerAddress, std::uint32_t received);
    void Show(TShownLine line);
    void SetPreference(TPreference preference, bool on);
    void LoadSettings();

    // ---- Any thread ----

    void BroadcastFrame(const std::string &packed);   // the start's probe, the presence frame

    // Set at construction, read on every thread.
    TChatServices m_services;
    std::string m_localHostName;
    std::string m_ownPresence;   // packed: the listener drops it unseen
    std::thread::id m_uiThread;

    // The user-interface thread and the timer's worker: set by Close under
    // the lock that every presence broadcast holds, so that no presence
    // frame can follow the exit frame.
    std::mutex m_presenceLock;
    bool m_closed = false;

    // User-interface thread only.
    bool m_started = false;
    std::uint32_t m_messageCounter = 0;
    std::int32_t m_lastShownNumber = 0;
    std::string m_lastShownAddress;
    std::uint32_t m_lastSendTime = 0;
    std::string m_lastSentText;
    TPreferences m_preferences;
    std::optional<TWindowPlace> m_storedPlace;
    std::optional<TWindowPlace> m_windowPlace;
    // While a turn is handled, shown lines gather here and go to the view
    // in one call at its end.
    bool m_gathering = false;
    std::vector<TShownLine> m_gathered;

    // The user-interface thread's but for TouchListed (the listener) and
    // AnyDue (the timer's worker), which reach only its TPresenceTicks.
    TRoster m_roster;

    // Thread-safe, each by its own lock. Abandoned first in the destructor.
    // The read queue is shared with the endpoint's handler so that a push
    // still in flight there never touches a freed queue.
    std::shared_ptr<TUiDatagramQueue> m_readQueue;
    std::unique_ptr<TUiHandOver> m_sweepHandOver;
    std::unique_ptr<TKelTimer> m_timerOwner;
    TKelTimer *m_timer = nullptr;   // stays valid while the worker is joined
};

} // namespace corvella
