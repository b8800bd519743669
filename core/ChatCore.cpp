#include "core/ChatCore.h"

#include "components/Faults.h"
#include "components/KelTimer.h"
#include "platform/PlatformError.h"
#include "platform/SettingsStore.h"
#include "platform/TickSource.h"
#include "platform/UiDatagramQueue.h"
#include "platform/UiHandOver.h"
#include "wire/Frame.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <exception>
#include <iterator>
#include <thread>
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

// The flags in TPreference order.
constexpr bool TPreferences::*kPreferenceFlags[] = {
    &TPreferences::AlwaysOnTop,
    &TPreferences::HideWhenMinimized,
    &TPreferences::Beep,
    &TPreferences::Activate,
    &TPreferences::Notify,
};

// The window's place, read and written after the preferences.
const std::string kLeftValue = "Window Left";
const std::string kTopValue = "Window Top";
const std::string kWidthValue = "Window Width";
const std::string kHeightValue = "Window Height";
const std::string kMaximizedValue = "Window Maximized";

} // namespace

bool &TPreferences::operator[](TPreference preference)
{
    return this->*kPreferenceFlags[static_cast<std::size_t>(preference)];
}

bool TPreferences::operator[](TPreference preference) const
{
    return this->*kPreferenceFlags[static_cast<std::size_t>(preference)];
}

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
      m_uiThread(std::this_thread::get_id()),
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
    // A burst it absorbed whole (listed hosts' presence) is one the
    // endpoint may let the next wait behind, when such bursts come fast.
    m_services.Endpoint->SetPacedReadHandler([this, queue, tick](const std::vector<TDatagram> &burst) {
        const std::uint32_t now = tick->Now();
        return queue->Push(burst, [this, now](TDatagram &datagram) { return Absorbs(datagram, now); }, now);
    });
    // Where the system can, the copy's own presence frame, back every 1.5 s,
    // never wakes the listener; elsewhere Absorbs drops it.
    m_services.Endpoint->IgnoreExactly(m_ownPresence);
}

TChatCore::~TChatCore()
{
    ExpectUiThread();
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

void TChatCore::ExpectUiThread() const
{
    assert(std::this_thread::get_id() == m_uiThread && "a user-interface entry of the core called on another thread");
}

TStartResult TChatCore::Start()
{
    ExpectUiThread();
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

bool TChatCore::Absorbs(TDatagram &datagram, std::uint32_t received)
{
    // Listener thread, nothing received before this datagram waiting: what
    // would change nothing on the user-interface thread, or only the tick
    // of a listed host, is done here. The copy's own presence frame comes
    // back every 1.5 s and is the commonest of them.
    if (datagram.Data.empty() || datagram.Data == m_ownPresence)
        return true;
    std::string &text = datagram.Decoded.emplace(SeptetUnpack(datagram.Data));
    const TFrameHead head = ReadFrameHead(text);
    switch (head.Kind) {
    case TFrameKind::Presence:
        return m_roster.TouchListed(head.Field2, datagram.Received.value_or(received));
    case TFrameKind::Command:
        return head.Field2 != kRestoreCommand;
    case TFrameKind::Chat:
    case TFrameKind::Exit:
        return false;
    case TFrameKind::Other:
        break;
    }
    return true;
}

void TChatCore::HandleTurn(const std::vector<TDatagram> &datagrams)
{
    ExpectUiThread();
    // One at a time and in order, as they arrived; only the view's update
    // is gathered into one call for the turn.
    m_gathering = true;
    for (const TDatagram &datagram : datagrams) {
        try {
            // The clock only for a datagram that carries no tick of its own.
            const std::uint32_t received = datagram.Received ? *datagram.Received : m_services.Tick->Now();
            if (datagram.Decoded)
                HandleFrameText(*datagram.Decoded, datagram.PeerAddress, received);
            else
                HandleDatagram(datagram.Data, datagram.PeerAddress, received);
        } catch (...) {
            // ends the handling of this one datagram, whatever was thrown
            NoteCurrentFault(TFaultSite::Datagram);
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
    ExpectUiThread();
    HandleDatagram(data, peerAddress, m_services.Tick->Now());
}

void TChatCore::HandleDatagram(const std::string &data, const std::string &peerAddress,
                                 std::uint32_t received)
{
    if (data.empty())
        return;
    HandleFrameText(SeptetUnpack(data), peerAddress, received);
}

void TChatCore::HandleFrameText(const std::string &frameText, const std::string &peerAddress,
                                std::uint32_t received)
{
    if (!m_started)
        return;
    const TFrameHead head = ReadFrameHead(frameText);
    switch (head.Kind) {
    case TFrameKind::Presence:
        m_roster.RefreshHost(std::string(head.Field2), received, peerAddress);
        return;
    case TFrameKind::Exit:
        RemoveHost(std::string(head.Field2));
        return;
    case TFrameKind::Command:
        if (head.Field2 == kRestoreCommand)
            m_services.View->RestoreWindow();
        return;
    case TFrameKind::Chat:
        HandleChatLine(SplitFrame(frameText), peerAddress, received);
        return;
    case TFrameKind::Other:
        return;
    }
}

void TChatCore::HandleChatLine(const TFrameFields &fields, const std::string &peerAddress,
                               std::uint32_t received)
{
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
        ExpectUiThread();
        std::uint32_t now = m_services.Tick->Now();
        if (const std::optional<std::uint32_t> waiting = m_readQueue->FirstWaitingArrival())
            now = *waiting;
        try {
            m_roster.Sweep(now);
        } catch (const std::exception &error) {
            // this sweep only; the next tick sweeps again
            NoteFault(TFaultSite::Sweep, error.what());
        }
    });
}

void TChatCore::RefreshHost(const std::string &name)
{
    ExpectUiThread();
    m_roster.RefreshHost(name, m_services.Tick->Now());
}

void TChatCore::RemoveHost(const std::string &name)
{
    ExpectUiThread();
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
    ExpectUiThread();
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
    ExpectUiThread();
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
    m_preferences[preference] = on;
    m_services.View->PreferenceChanged(preference, on);
}

void TChatCore::TogglePreference(TPreference preference)
{
    ExpectUiThread();
    SetPreference(preference, !m_preferences[preference]);
}

const TPreferences &TChatCore::Preferences() const
{
    return m_preferences;
}

const std::optional<TWindowPlace> &TChatCore::StoredPlace() const
{
    return m_storedPlace;
}

void TChatCore::SetWindowPlace(const TWindowPlace &place)
{
    m_windowPlace = place;
}

void TChatCore::LoadSettings()
{
    ISettingsStore &store = *m_services.Settings;
    TPreferences loaded;
    if (store.OpenKey()) {
        try {
            // A missing or unreadable value ends the reading; the rest keep their defaults.
            for (const TStoredPreference &stored : kStoredPreferences)
                loaded[stored.Preference] = store.ReadInteger(std::string(stored.Name)) != 0;
        } catch (const std::exception &error) {
            // unreported to the user, as the stored values always were
            NoteFault(TFaultSite::StoredValue, error.what());
        }
        try {
            // All of the place or none of it.
            TWindowPlace place;
            place.Left = store.ReadInteger(kLeftValue);
            place.Top = store.ReadInteger(kTopValue);
            place.Width = store.ReadInteger(kWidthValue);
            place.Height = store.ReadInteger(kHeightValue);
            place.Maximized = store.ReadInteger(kMaximizedValue) != 0;
            m_storedPlace = place;
        } catch (const std::exception &error) {
            // never stored (an older key) or not whole: the default place
            NoteFault(TFaultSite::StoredPlace, error.what());
        }
        store.CloseKey();
    }
    for (const TStoredPreference &stored : kStoredPreferences)
        SetPreference(stored.Preference, loaded[stored.Preference]);
}

std::vector<std::string> TChatCore::Close()
{
    ExpectUiThread();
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
    const auto write = [&store, &failures](const std::string &name, std::int32_t value) {
        try {
            store.WriteInteger(name, value);
        } catch (const std::exception &error) {
            failures.push_back("The setting \"" + name + "\" could not be saved (" + error.what() + ").");
        }
    };
    // Every value that can be written is written, whatever failed before it.
    for (const TStoredPreference &stored : kStoredPreferences)
        write(std::string(stored.Name), m_preferences[stored.Preference] ? 1 : 0);
    if (m_windowPlace) {
        write(kLeftValue, m_windowPlace->Left);
        write(kTopValue, m_windowPlace->Top);
        write(kWidthValue, m_windowPlace->Width);
        write(kHeightValue, m_windowPlace->Height);
        write(kMaximizedValue, m_windowPlace->Maximized ? 1 : 0);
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
