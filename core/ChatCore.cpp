#include "core/ChatCore.h"

#include "components/KelTimer.h"
#include "platform/PlatformError.h"
#include "platform/SettingsStore.h"
#include "platform/TickSource.h"
#include "platform/UiDatagramQueue.h"
#include "platform/UiHandOver.h"
#include "wire/Frame.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <utility>

namespace corvella {

namespace {

constexpr int kEntryReserve = 192;   // room in the buffer for the frame around the text
constexpr std::uint32_t kPresenceIntervalMs = 1500;
// What may wait for the user-interface thread (some seconds of a flood from
// one fast sender), and what one turn takes before painting and input get
// theirs.
constexpr std::size_t kReadQueueBytes = 16 * 1024 * 1024;
constexpr std::size_t kReadTurnDatagrams = 2048;

// The names of a chat frame's target field (" A B "), in its order.
std::vector<std::string> TargetNames(const std::string &field)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < field.size()) {
        const std::size_t end = std::min(field.find(' ', at), field.size());
        if (end > at)
            names.push_back(field.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

const std::string kAlwaysOnTopValue = "Always On Top";
const std::string kHideWhenMinimizedValue = "Hide When Minimized";
const std::string kBeepValue = "OMA Beep";
const std::string kActivateValue = "OMA Activate Form";

// f0, f1 and f2 of SplitFrame(text), without copying them.
std::array<std::string_view, 3> LeadingFields(std::string_view text)
{
    std::array<std::string_view, 3> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t bar = text.find('|');
        fields[i] = text.substr(0, bar);
        if (bar == std::string_view::npos)
            break;
        text.remove_prefix(bar + 1);
    }
    return fields;
}

} // namespace

// Every character of code 32 or less counts as blank, control characters too.
std::string TrimBlanks(const std::string &text)
{
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

TChatCore::TChatCore(const TChatServices &services)
    : m_services(services),
      m_localHostName(services.Endpoint->LocalHostName()),
      m_ownPresence(PresenceFrame(m_localHostName)),
      m_roster(services.View),
      m_readQueue(std::make_shared<TUiDatagramQueue>(
          services.Post, [this](const std::vector<TDatagram> &turn) { HandleTurn(turn); },
          kReadQueueBytes, kReadTurnDatagrams)),
      // The sweep's calls queue up behind the datagrams received before them.
      m_sweepHandOver(std::make_unique<TUiHandOver>(
          [queue = m_readQueue](std::function<void()> call) { queue->PostAfterQueued(std::move(call)); })),
      m_timerOwner(std::make_unique<TKelTimer>()),
      m_timer(m_timerOwner.get())
{
    m_roster.SetLocalHostName(m_localHostName);
    m_timer->SetInterval(kPresenceIntervalMs);
    m_timer->SetOnTimer([this](TKelTimer *) { OnPresenceTick(); });

    // The listener takes what needs no window itself (see Absorbs) and
    // queues the rest, stamped with the tick of its arrival.
    // The lambda holds its own share of the queue, which after Abandon
    // takes nothing and never reaches the core; it reads the clock through
    // the service, not through the core, since a burst may still be on its
    // way in while the core is being destroyed.
    const std::shared_ptr<TUiDatagramQueue> queue = m_readQueue;
    ITickSource *const tick = m_services.Tick;
    m_services.Endpoint->SetReadHandler([this, queue, tick](const std::vector<TDatagram> &burst) {
        const std::uint32_t now = tick->Now();
        queue->Push(burst, [this, now](const TDatagram &datagram) { return Absorbs(datagram, now); }, now);
    });
}

TChatCore::~TChatCore()
{
    // Background threads first; the hand-over is abandoned before the
    // joins, since a thread waiting on this thread could never be joined,
    // and the read queue so that nothing queued reaches a core on its way out.
    m_readQueue->Abandon();
    m_sweepHandOver->Abandon();
    {
        // m_timer keeps pointing at the timer until its worker has ended: a
        // tick under way still restarts its wait through it.
        const std::unique_ptr<TKelTimer> timer = std::move(m_timerOwner);
    }
    m_timer = nullptr;
    m_services.Endpoint->Deactivate();
    m_services.Endpoint->SetReadHandler({});
}

TStartResult TChatCore::Start()
{
    if (m_started)
        return {};
    TStartResult failed;
    try {
        m_services.Endpoint->Activate();
        BroadcastFrame(ProbeFrame());
    } catch (const EPortInUse &error) {
        failed = {TStartStatus::PortTaken, error.what()};
    } catch (const std::exception &error) {
        failed = {TStartStatus::Failed, error.what()};
    }
    if (!failed) {
        // Nothing must arrive while the front-end's box is open: the program is ending.
        m_services.Endpoint->Deactivate();
        return failed;
    }
    m_started = true;
    LoadSettings();
    return {};
}

bool TChatCore::Started() const
{
    return m_started;
}

const std::string &TChatCore::LocalHostName() const
{
    return m_localHostName;
}

int TChatCore::EntryLimit() const
{
    return m_services.Endpoint->BufferSize() - kEntryReserve;
}

void TChatCore::BroadcastFrame(const std::string &packed)
{
    m_services.Endpoint->Broadcast(packed, m_services.Endpoint->DefaultPort());
    // Restarts the presence wait: no tick comes sooner than an interval after a broadcast.
    m_timer->SetEnabled(true);
}

bool TChatCore::Absorbs(const TDatagram &datagram, std::uint32_t received)
{
    // Listener thread, nothing received before this datagram waiting: what
    // would change nothing on the user-interface thread, or only the tick
    // of a listed host, is done here. The copy's own presence frame comes
    // back every 1.5 s and is the commonest of them.
    if (datagram.Data.empty() || datagram.Data == m_ownPresence)
        return true;
    const std::string text = SeptetUnpack(datagram.Data);
    const std::array<std::string_view, 3> fields = LeadingFields(text);
    if (fields[0] != kMagicWord)
        return true;
    const std::string_view kind = fields[1];
    if (kind == "S")
        return m_roster.TouchListed(fields[2], datagram.Received.value_or(received));
    if (kind == "C")
        return fields[2] != "RESTORE";
    return kind != "M" && kind != "X";
}

void TChatCore::HandleTurn(const std::vector<TDatagram> &datagrams)
{
    // One at a time and in order, as they arrived; only the view's update
    // is gathered into one call for the turn.
    m_gathering = true;
    for (const TDatagram &datagram : datagrams) {
        try {
            HandleDatagram(datagram.Data, datagram.PeerAddress,
                             datagram.Received.value_or(m_services.Tick->Now()));
        } catch (...) {
            // ends the handling of this one datagram, whatever was thrown
        }
    }
    m_gathering = false;
    if (m_gathered.empty())
        return;
    std::vector<TShownLine> lines;
    lines.swap(m_gathered);
    m_services.View->AppendLines(lines);
}

void TChatCore::Show(TShownLine line)
{
    if (m_gathering)
        m_gathered.push_back(std::move(line));
    else
        m_services.View->AppendLines({std::move(line)});
}

void TChatCore::HandleDatagramNow(const std::string &data, const std::string &peerAddress)
{
    HandleDatagram(data, peerAddress, m_services.Tick->Now());
}

void TChatCore::HandleDatagram(const std::string &data, const std::string &peerAddress,
                                 std::uint32_t received)
{
    if (data.empty() || !m_started)
        return;
    HandleChatLine(SeptetUnpack(data), peerAddress, received);
}

void TChatCore::HandleChatLine(const std::string &frameText, const std::string &peerAddress,
                               std::uint32_t received)
{
    const TFrameFields fields = SplitFrame(frameText);
    if (fields[0] != kMagicWord)
        return;
    const std::string &kind = fields[1];
    if (kind == "S") {
        m_roster.RefreshHost(fields[2], received, peerAddress);
        return;
    }
    if (kind == "X") {
        RemoveHost(fields[2]);
        return;
    }
    if (kind == "C") {
        if (fields[2] == "RESTORE")
            m_services.View->RestoreWindow();
        return;
    }
    if (kind != "M")
        return;

    const std::string &sender = fields[3];
    const std::string &targets = fields[4];
    const std::string &text = fields[5];
    const std::optional<std::int32_t> number = ParseFrameNumber(fields[2]);
    if (!number)
        return;
    // Keyed on the address, not the name: a datagram that arrives twice in a row shows once.
    if (*number == m_lastShownNumber && peerAddress == m_lastShownAddress)
        return;
    if (sender != m_localHostName && !targets.empty()
        && targets.find(' ' + m_localHostName + ' ') == std::string::npos)
        return;
    if (m_preferences.Activate)
        m_services.View->RestoreWindow();
    m_roster.RefreshHost(sender, received, peerAddress);
    const bool isPrivate = !targets.empty();
    Show({(isPrivate ? '~' + sender : sender) + ": " + text, sender, peerAddress, isPrivate, text,
          isPrivate ? TargetNames(targets) : std::vector<std::string>{}});
    m_lastShownNumber = *number;
    m_lastShownAddress = peerAddress;
    if (m_preferences.Beep)
        m_services.View->Beep();
}

void TChatCore::OnPresenceTick()
{
    {
        const std::lock_guard lock(m_presenceLock);
        if (m_closed)
            return;
        BroadcastFrame(m_ownPresence);
    }
    // A sweep that would remove nothing leaves the user-interface thread
    // asleep; a host that falls due in the meantime goes at the next tick.
    if (!m_roster.AnyDue(m_services.Tick->Now()))
        return;
    // The rows and the view belong to the user-interface thread. The sweep
    // waits there behind what was received before it, in a turn of its
    // own, and takes the tick at which everything received has been
    // handled: no host goes whose announcement is still waiting in the read
    // queue, and a long backlog is never handled in one block that would
    // keep input out.
    m_sweepHandOver->Run([this] {
        std::uint32_t now = m_services.Tick->Now();
        if (const std::optional<std::uint32_t> waiting = m_readQueue->FirstWaitingArrival())
            now = *waiting;
        try {
            m_roster.Sweep(now);
        } catch (const std::exception &) {
            // this sweep only; the next tick sweeps again
        }
    });
}

void TChatCore::RefreshHost(const std::string &name)
{
    m_roster.RefreshHost(name, m_services.Tick->Now());
}

void TChatCore::RemoveHost(const std::string &name)
{
    m_roster.RemoveHost(name);
}

TSendStatus TChatCore::Refusal(const std::string &text) const
{
    if (text.empty())
        return TSendStatus::Empty;
    if (m_services.Tick->Now() - m_lastSendTime < kSendSpacingMs)
        return TSendStatus::TooSoon;
    return TSendStatus::Sent;
}

TSendResult TChatCore::Send(const std::string &typed, const std::vector<int> &selectedRows)
{
    const std::string text = TrimBlanks(typed);
    if (const TSendStatus refused = Refusal(text); refused != TSendStatus::Sent)
        return {refused, {}};

    std::vector<int> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<std::string> targets;
    if (!std::binary_search(rows.begin(), rows.end(), 0)) {
        const std::vector<std::string> &listed = m_roster.Rows();
        for (const int row : rows)
            if (row > 0 && static_cast<std::size_t>(row) < listed.size())
                targets.push_back(listed[static_cast<std::size_t>(row)]);
        if (targets.empty())
            return {TSendStatus::NoTarget, {}};
    }
    return SendFrame(typed, text, targets);
}

TSendResult TChatCore::SendTo(const std::string &typed, const std::vector<std::string> &targets)
{
    const std::string text = TrimBlanks(typed);
    if (const TSendStatus refused = Refusal(text); refused != TSendStatus::Sent)
        return {refused, {}};
    return SendFrame(typed, text, targets);
}

TSendResult TChatCore::SendFrame(const std::string &typed, const std::string &text,
                                 const std::vector<std::string> &targets)
{
    // Receivers drop a datagram longer than their buffer: such a line would be lost unseen.
    const std::string packed = ChatFrame(m_messageCounter, m_localHostName, targets, text);
    if (packed.size() > static_cast<std::size_t>(m_services.Endpoint->BufferSize()))
        return {TSendStatus::TooLong, {}};
    try {
        // Under the presence lock: once the exit frame is out, this copy
        // has left, and a line (from a box's loop while closing) would list
        // it again everywhere.
        const std::lock_guard lock(m_presenceLock);
        if (m_closed)
            return {TSendStatus::Failed, "Corvella is closing: the line was not sent."};
        m_services.Endpoint->Broadcast(packed, m_services.Endpoint->DefaultPort());
        m_timer->SetEnabled(true);
    } catch (const std::exception &error) {
        return {TSendStatus::Failed, error.what()};
    }
    m_lastSendTime = m_services.Tick->Now();
    m_lastSentText = typed;
    ++m_messageCounter;
    return {TSendStatus::Sent, {}};
}

const std::string &TChatCore::LastSentText() const
{
    return m_lastSentText;
}

void TChatCore::SetPreference(TPreference preference, bool on)
{
    switch (preference) {
    case TPreference::AlwaysOnTop:
        m_preferences.AlwaysOnTop = on;
        break;
    case TPreference::HideWhenMinimized:
        m_preferences.HideWhenMinimized = on;
        break;
    case TPreference::Beep:
        m_preferences.Beep = on;
        break;
    case TPreference::Activate:
        m_preferences.Activate = on;
        break;
    }
    m_services.View->PreferenceChanged(preference, on);
}

void TChatCore::TogglePreference(TPreference preference)
{
    bool on = false;
    switch (preference) {
    case TPreference::AlwaysOnTop:
        on = m_preferences.AlwaysOnTop;
        break;
    case TPreference::HideWhenMinimized:
        on = m_preferences.HideWhenMinimized;
        break;
    case TPreference::Beep:
        on = m_preferences.Beep;
        break;
    case TPreference::Activate:
        on = m_preferences.Activate;
        break;
    }
    SetPreference(preference, !on);
}

const TPreferences &TChatCore::Preferences() const
{
    return m_preferences;
}

void TChatCore::LoadSettings()
{
    ISettingsStore &store = *m_services.Settings;
    TPreferences loaded;
    if (store.OpenKey()) {
        try {
            // A missing or unreadable value ends the reading; the rest keep their defaults.
            loaded.AlwaysOnTop = store.ReadInteger(kAlwaysOnTopValue) != 0;
            loaded.HideWhenMinimized = store.ReadInteger(kHideWhenMinimizedValue) != 0;
            loaded.Beep = store.ReadInteger(kBeepValue) != 0;
            loaded.Activate = store.ReadInteger(kActivateValue) != 0;
        } catch (const std::exception &) {
        }
        store.CloseKey();
    }
    SetPreference(TPreference::AlwaysOnTop, loaded.AlwaysOnTop);
    SetPreference(TPreference::HideWhenMinimized, loaded.HideWhenMinimized);
    SetPreference(TPreference::Beep, loaded.Beep);
    SetPreference(TPreference::Activate, loaded.Activate);
}

std::vector<std::string> TChatCore::Close()
{
    std::vector<std::string> failures;
    {
        const std::lock_guard lock(m_presenceLock);
        if (m_closed || !m_started) {
            m_closed = true;
            return failures;
        }
        m_closed = true;
    }
    // No tick may follow: a presence frame after the exit frame would list
    // this copy again on every other one.
    m_timer->SetEnabled(false);
    try {
        m_services.Endpoint->Broadcast(ExitFrame(m_localHostName), m_services.Endpoint->DefaultPort());
    } catch (const std::exception &error) {
        failures.push_back(std::string("The other copies could not be told that this one is leaving (")
                           + error.what() + ").");
    }

    ISettingsStore &store = *m_services.Settings;
    if (!store.OpenKey())
        return failures;
    const std::pair<const std::string &, bool> values[] = {
        {kAlwaysOnTopValue, m_preferences.AlwaysOnTop},
        {kHideWhenMinimizedValue, m_preferences.HideWhenMinimized},
        {kBeepValue, m_preferences.Beep},
        {kActivateValue, m_preferences.Activate},
    };
    // Every value that can be written is written, whatever failed before it.
    for (const auto &[name, on] : values) {
        try {
            store.WriteInteger(name, on ? 1 : 0);
        } catch (const std::exception &error) {
            failures.push_back("The setting \"" + name + "\" could not be saved (" + error.what() + ").");
        }
    }
    store.CloseKey();
    return failures;
}

const TRoster &TChatCore::Roster() const
{
    return m_roster;
}

std::uint32_t TChatCore::MessageCounter() const
{
    return m_messageCounter;
}

TKelTimer &TChatCore::PresenceTimer()
{
    return *m_timer;
}

} // namespace corvella
