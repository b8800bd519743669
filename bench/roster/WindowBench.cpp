#include "components/KelTimer.h"
#include "tests/fakes/Fakes.h"
#include "tests/fakes/QtFakes.h"
#include "core/Roster.h"
#include "qt/uUdpChat.h"
#include "wire/Frame.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// One datagram end to end through the window's read handler, and the
// presence tick, with 10, 1 000 and 100 000 peers listed.

namespace corvella::qt {
namespace {

using testing::TFakeBeeper;
using testing::TFakeDialogs;
using testing::TFakeEndpoint;
using testing::TFakeSettings;
using testing::TFakeShell;
using testing::TFakeTick;
using testing::TFakeTray;

constexpr const char *kPeerAddress = "10.0.0.2";

std::string Packed(const std::string &frame)
{
    return SeptetPack(std::string(kMagicWord) + frame);
}

std::string PeerName(std::size_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "HOST-%07zu", (i * 7919) % 10000019);
    return name;
}

struct WindowFixture
{
    explicit WindowFixture(std::size_t peers)
    {
        Window = std::make_unique<TFUdpChat>(
            TWindowServices{&Endpoint, &Tick, &Settings, &Tray, &Dialogs, &Shell, &Beeper});
        // The benchmark drives the presence tick itself; the worker stays quiet.
        (&Window->Core().PresenceTimer())->SetInterval(0x7FFFFFFF);
        for (std::size_t i = 0; i < peers; ++i)
            Presence.push_back(Packed("|S|" + PeerName(i)));
        HearEveryone();
        Endpoint.ClearSent();
    }

    void HearEveryone()
    {
        for (const std::string &datagram : Presence)
            Window->Core().HandleDatagramNow(datagram, kPeerAddress);
    }

    TFakeEndpoint Endpoint;
    TFakeTick Tick;
    TFakeSettings Settings;
    TFakeTray Tray;
    TFakeDialogs Dialogs;
    TFakeShell Shell;
    TFakeBeeper Beeper;
    std::unique_ptr<TFUdpChat> Window;
    std::vector<std::string> Presence;
};

void WindowSizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

void CheckListed(benchmark::State &state, const WindowFixture &f)
{
    // "- Public -" and every peer: the figures are for a full list.
    if (f.Window->Roster().Table().size() != static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("the roster does not hold every peer");
}

void BM_WindowPresenceDatagram(benchmark::State &state)
{
    WindowFixture f(static_cast<std::size_t>(state.range(0)));
    CheckListed(state, f);
    std::size_t i = 0;
    for (auto _ : state) {
        f.Window->Core().HandleDatagramNow(f.Presence[i], kPeerAddress);
        i = i + 1 == f.Presence.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowPresenceDatagram)->Apply(WindowSizes);

// A public line from a listed peer: shown, appended to the log, beeped,
// and the sender refreshed. Two numbers alternate, so that the duplicate
// check lets every one through.
void BM_WindowShownChatDatagram(benchmark::State &state)
{
    WindowFixture f(static_cast<std::size_t>(state.range(0)));
    CheckListed(state, f);
    const std::string sender = PeerName(0);
    const std::string lines[2] = {Packed("|M|0|" + sender + "||hello there"),
                                  Packed("|M|1|" + sender + "||hello there")};
    std::size_t shown = 0;
    for (auto _ : state) {
        f.Window->Core().HandleDatagramNow(lines[shown % 2], kPeerAddress);
        if (++shown % 1000 == 0) {
            state.PauseTiming();
            f.Window->mnuClearClick();   // the log is not what is measured
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowShownChatDatagram)->Apply(WindowSizes);

// The whole presence tick on the calling thread: the S broadcast, then the
// sweep, which finds nobody expired.
void BM_WindowPresenceTickNothingExpired(benchmark::State &state)
{
    WindowFixture f(static_cast<std::size_t>(state.range(0)));
    CheckListed(state, f);
    std::size_t ticks = 0;
    for (auto _ : state) {
        f.Window->Core().OnPresenceTick();
        if (++ticks % 1000 == 0) {
            state.PauseTiming();
            f.Endpoint.ClearSent();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WindowPresenceTickNothingExpired)->Apply(WindowSizes);

// Every peer silent for longer than the expiry: one tick delists them all.
// They are heard again (untimed) before the next.
void BM_WindowPresenceTickAllExpired(benchmark::State &state)
{
    WindowFixture f(static_cast<std::size_t>(state.range(0)));
    CheckListed(state, f);
    for (auto _ : state) {
        state.PauseTiming();
        f.Tick.Advance(TRoster::kExpiryMs + 1);
        f.Endpoint.ClearSent();
        state.ResumeTiming();
        f.Window->Core().OnPresenceTick();
        state.PauseTiming();
        f.HearEveryone();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WindowPresenceTickAllExpired)->Apply(WindowSizes);

} // namespace
} // namespace corvella::qt
