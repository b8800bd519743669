#include "cli/Commands.h"

#include "cli/Args.h"
#include "cli/OutputHangUp.h"
#include "cli/OutputQueue.h"
#include "cli/PlainText.h"
#include "cli/System.h"
#include "cli/TerminalLoop.h"
#include "cli/TerminalView.h"
#include "core/ChatCore.h"
#include "platform/PlatformError.h"
#include "platform/SettingsStore.h"
#include "platform/SocketUdpEndpoint.h"
#include "platform/StopSignals.h"
#include "platform/TickSource.h"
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

// What may wait for a blocked output: some hundred lines of a flood, and
// far more than a screen of a terminal paused with Ctrl+S.
constexpr std::size_t kOutputBytes = 256 * 1024;
// At the end, what is queued gets this long to be written.
constexpr std::chrono::milliseconds kOutputDrainLimit{1000};
constexpr int kStandardOutput = 1;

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

// The endpoint as `who` hands it to the core: it only listens, so that
// asking who is there announces nobody.
class TListenOnlyEndpoint final : public IUdpEndpoint
{
public:
    explicit TListenOnlyEndpoint(IUdpEndpoint &real) : m_real(real) {}

    void SetReadHandler(TReadHandler handler) override { m_real.SetReadHandler(std::move(handler)); }
    void SetPacedReadHandler(TPacedReadHandler handler) override
    {
        m_real.SetPacedReadHandler(std::move(handler));
    }
    void Activate() override { m_real.Activate(); }
    void Deactivate() override { m_real.Deactivate(); }
    void Broadcast(const std::string &, std::uint16_t) override {}
    std::string LocalHostName() const override { return m_real.LocalHostName(); }
    int BufferSize() const override { return m_real.BufferSize(); }
    std::uint16_t DefaultPort() const override { return m_real.DefaultPort(); }

private:
    IUdpEndpoint &m_real;
};

// The core on a real endpoint, with the terminal's loop and view: what
// listen and who share. Datagrams reach the core through its own read
// queue, as a window's do.
class TTerminalCopy final
{
public:
    TTerminalCopy(TTerminalView::TFormat format, bool roster, bool muted)
        : m_view(format, roster, [this](const std::string &line) { return m_output->Push(line); },
                 [] { return system_clock::now(); }),
          m_listenOnly(m_endpoint)
    {
        IUdpEndpoint *endpoint = muted ? static_cast<IUdpEndpoint *>(&m_listenOnly) : &m_endpoint;
        m_core.emplace(TChatServices{endpoint, &m_tick, &m_settings, &m_view, m_loop.PostFn()});
        if (format != TTerminalView::TFormat::None)
            m_output.emplace(kOutputBytes, [](const std::string &chunk) { return WriteStandardOutput(chunk); },
                             m_view.LossLine(),
                             [post = m_loop.PostFn(), this](int) { post([this] { Finish(); }); });
    }

    ~TTerminalCopy()
    {
        m_hangUp.reset();
        m_signals.reset();
        m_output.reset();
        m_core.reset();   // abandons its queue, joins the listener and the timer's worker
    }

    // Binds 8290 and announces the copy; an exit status on failure.
    std::optional<int> Start()
    {
        // From here a signal ends the copy through its loop (see Finish).
        m_signals.emplace([this] { m_loop.Post([this] { Finish(); }); });
        const TStartResult started = m_core->Start();
        switch (started.Status) {
        case TStartStatus::Started:
            // A reader that has gone ends the copy as a signal does, even
            // when no line comes to find out by writing.
            if (m_output)
                m_hangUp.emplace(kStandardOutput, [this] { m_loop.Post([this] { Finish(); }); });
            return std::nullopt;
        case TStartStatus::PortTaken:
            Complain("a copy of Corvella is already running on this machine (UDP port "
                     + std::to_string(kChatPort) + " is taken)");
            return kExitPortTaken;
        case TStartStatus::Failed:
            break;
        }
        Complain("Cannot open socket: " + started.Error);
        return kExitFailed;
    }

    // Runs until a signal (or the end of the output), then closes as a
    // window closes: the exit frame, on the user-interface thread.
    int Run()
    {
        m_loop.Run();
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
        const std::vector<std::string> &rows = m_core->Roster().Rows();
        return {rows.begin() + 1, rows.end()};
    }

private:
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
    TListenOnlyEndpoint m_listenOnly;
    std::optional<TChatCore> m_core;
    std::optional<TStopSignals> m_signals;
    std::optional<TOutputHangUp> m_hangUp;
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
    return PrintOut(out);
}

int PrintOut(const std::string &text)
{
    if (const int error = WriteStandardOutput(text); error != 0) {
        Complain(std::string("cannot write to standard output: ") + std::strerror(error));
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace corvella
