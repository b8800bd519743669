#include "cli/Commands.h"

#include "cli/Args.h"
#include "cli/OutputQueue.h"
#include "cli/PlainText.h"
#include "cli/StopSignals.h"
#include "cli/System.h"
#include "cli/TapEndpoint.h"
#include "cli/TerminalLoop.h"
#include "cli/TerminalView.h"
#include "core/ChatCore.h"
#include "platform/PlatformError.h"
#include "platform/SettingsStore.h"
#include "platform/SocketUdpEndpoint.h"
#include "platform/TickSource.h"
#include "platform/UiDatagramQueue.h"
#include "wire/Frame.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace corvella {

namespace {

using std::chrono::system_clock;

// What may wait for the user-interface thread while it writes: about a
// second of a flood. Half the window's: nothing here needs painting.
constexpr std::size_t kQueueBytes = 8 * 1024 * 1024;
// Datagrams per turn, so that a signal's stop gets its turn in a flood.
constexpr std::size_t kTurnLimit = 1024;
// What may wait for a blocked output: some hundred lines of a flood, and
// far more than a screen of a terminal paused with Ctrl+S.
constexpr std::size_t kOutputBytes = 256 * 1024;
// At the end, what is queued gets this long to be written.
constexpr std::chrono::milliseconds kOutputDrainLimit{1000};

// The terminal keeps no preferences: no key opens, so the defaults stay
// and nothing is written at close.
class TNoSettings final : public ISettingsStore
{
public:
    bool OpenKey() override { return false; }
    std::int32_t ReadInteger(const std::string &name) override
    {
        throw EPlatformError("no setting " + name);
    }
    void WriteInteger(const std::string &, std::int32_t) override {}
    void CloseKey() override {}
};

// The core on a real endpoint, with the terminal's loop, view and read
// path: what listen and who share.
class TTerminalCopy final
{
public:
    TTerminalCopy(TTerminalView::TFormat format, bool roster, bool muted)
        : m_view(format, roster, [this](const std::string &line) { return m_output->Push(line); },
                 [] { return system_clock::now(); }),
          m_queue(m_loop.PostFn(), [this](const std::vector<TDatagram> &turn) { HandleTurn(turn); },
                  kQueueBytes, kTurnLimit),
          m_tap(m_endpoint, [this](const std::vector<TDatagram> &burst) { m_queue.Push(burst); }, muted)
    {
        m_core.emplace(TChatServices{&m_tap, &m_tick, &m_settings, &m_view, m_loop.PostFn()});
        if (format != TTerminalView::TFormat::None)
            m_output.emplace(kOutputBytes, [](const std::string &chunk) { return WriteStandardOutput(chunk); },
                             m_view.LossLine(),
                             [post = m_loop.PostFn(), this](int) { post([this] { Finish(); }); });
    }

    ~TTerminalCopy()
    {
        m_signals.reset();
        m_output.reset();
        m_queue.Abandon();
        m_core.reset();   // joins the listener and the timer's worker
    }

    // Binds 8290 and announces the copy; an exit status on failure.
    std::optional<int> Start()
    {
        // From here a signal ends the copy through its loop (see Finish).
        m_signals.emplace([this] { m_loop.Post([this] { Finish(); }); });
        try {
            m_endpoint.Activate();
        } catch (const EPortInUse &) {
            Complain("a copy of Corvella is already running on this machine (UDP port "
                     + std::to_string(kChatPort) + " is taken)");
            return kExitPortTaken;
        } catch (const EPlatformError &error) {
            Complain(std::string("Cannot open socket: ") + error.what());
            return kExitFailed;
        }
        if (!m_core->Start()) {
            Complain("Cannot open socket");
            return kExitFailed;
        }
        return std::nullopt;
    }

    // Runs until a signal (or the end of the output), then closes as a
    // window closes: the exit frame, on the user-interface thread.
    int Run()
    {
        m_loop.Run();
        m_queue.Abandon();
        m_output->Close(kOutputDrainLimit);
        int status = kExitOk;
        for (const std::string &failure : m_closeFailures) {
            Complain(failure);
            status = kExitFailed;
        }
        // A reader that went away (listen | head) is an ordinary end.
        if (const int error = m_output->Error(); error != 0 && error != EPIPE) {
            Complain(std::string("cannot write to standard output: ") + std::strerror(error));
            status = kExitFailed;
        }
        return status;
    }

    // Listens for ms, or until a signal; the hosts then listed.
    std::vector<std::string> Listen(std::chrono::milliseconds ms)
    {
        m_loop.RunFor(ms);
        m_queue.Abandon();
        const std::vector<std::string> &rows = m_core->Roster().Rows();
        return {rows.begin() + 1, rows.end()};
    }

private:
    void HandleTurn(const std::vector<TDatagram> &turn)
    {
        const auto arrival = system_clock::now();
        for (const TDatagram &datagram : turn) {
            m_view.SetArrival(&datagram, arrival);
            try {
                m_core->UDPServerUDPRead(datagram.Data, datagram.PeerAddress);
            } catch (const std::exception &) {
                // A bad datagram ends its own handling only.
            }
            m_view.SetArrival(nullptr, arrival);
            if (!m_view.OutputOk()) {
                Finish();
                return;
            }
        }
    }

    void Finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_closeFailures = m_core->Close();
        m_loop.Quit();
    }

    TTerminalLoop m_loop;
    TTerminalView m_view;
    TSystemTick m_tick;
    TNoSettings m_settings;
    TSocketUdpEndpoint m_endpoint;
    TUiDatagramQueue m_queue;
    TTapEndpoint m_tap;
    std::optional<TChatCore> m_core;
    std::optional<TStopSignals> m_signals;
    // listen's standard output; its failure ends the copy through the loop.
    std::optional<TOutputQueue> m_output;
    bool m_finished = false;
    std::vector<std::string> m_closeFailures;
};

} // namespace

int RunListen(const TCliOptions &options)
{
    TTerminalCopy copy(options.Json ? TTerminalView::TFormat::Json : TTerminalView::TFormat::Plain,
                       options.Roster, false);
    if (const auto failed = copy.Start())
        return *failed;
    return copy.Run();
}

int RunWho(const TCliOptions &options)
{
    std::vector<std::string> hosts;
    {
        TTerminalCopy copy(TTerminalView::TFormat::None, false, true);
        if (const auto failed = copy.Start())
            return *failed;
        hosts = copy.Listen(std::chrono::milliseconds(options.WaitMs));
    }
    std::string out;
    for (const std::string &host : hosts)
        out += PlainText(host) + '\n';
    if (const int error = WriteStandardOutput(out); error != 0) {
        Complain(std::string("cannot write to standard output: ") + std::strerror(error));
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace corvella
