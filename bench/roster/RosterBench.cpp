#include "core/Roster.h"

#include "tests/qt/ListView.h"

#include <QListWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

// The roster's own operations with 10, 1 000 and 100 000 peers listed.

namespace corvella {
namespace {

std::string PeerName(std::size_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "Peer-%07zu", i);
    return name;
}

// Peer names in a shuffled order, so that list rows are inserted and
// deleted all over the list, not only at one end; every other name in
// upper case, so that the case-insensitive order matters.
std::vector<std::string> ShuffledNames(std::size_t count, std::size_t first = 0)
{
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = PeerName(first + i);
        if (i % 2 != 0)
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        names.push_back(std::move(name));
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(42));
    return names;
}

struct RosterFixture
{
    explicit RosterFixture(std::size_t peers) : Names(ShuffledNames(peers))
    {
        List.setSelectionMode(QAbstractItemView::ExtendedSelection);
        List.addItem(QStringLiteral("- Public -"));
        Roster = std::make_unique<TRoster>(&View);
        Roster->SetLocalHostName("BENCH");
        for (const std::string &name : Names)
            Roster->RefreshHost(name, Now);
    }

    QListWidget List;
    testing::TListView View{List};
    std::unique_ptr<TRoster> Roster;
    std::vector<std::string> Names;
    std::uint32_t Now = 100000;
};

void RosterSizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

void BM_RefreshExistingPeer(benchmark::State &state)
{
    RosterFixture f(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        f.Roster->RefreshHost(f.Names[i], ++f.Now);
        i = i + 1 == f.Names.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefreshExistingPeer)->Apply(RosterSizes);

// What the listener does with a listed peer's announcement: its tick moves.
// The names are views into other storage, as into a received frame.
void BM_TouchListed(benchmark::State &state)
{
    RosterFixture f(static_cast<std::size_t>(state.range(0)));
    const std::vector<std::string> frames(f.Names.begin(), f.Names.end());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.Roster->TouchListed(std::string_view(frames[i]), ++f.Now));
        i = i + 1 == frames.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TouchListed)->Arg(250)->Arg(1000)->Arg(100000)->Unit(benchmark::kNanosecond);

// A peer never heard before: a new list row at its sorted place and a new
// table entry. After each batch the new peers leave again (untimed), so
// that the list stays at its nominal size; their entries stay in the table.
void BM_RefreshNewPeer(benchmark::State &state)
{
    const auto peers = static_cast<std::size_t>(state.range(0));
    const std::size_t batch = std::clamp<std::size_t>(peers / 100, 1, 256);
    RosterFixture f(peers);
    std::size_t first = peers;
    std::vector<std::string> newNames = ShuffledNames(batch, first);
    std::size_t next = 0;
    for (auto _ : state) {
        f.Roster->RefreshHost(newNames[next], ++f.Now);
        if (++next == batch) {
            state.PauseTiming();
            for (const std::string &name : newNames)
                f.Roster->RemoveHost(name);
            first += batch;
            newNames = ShuffledNames(batch, first);
            next = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefreshNewPeer)->Apply(RosterSizes);

// A listed peer that leaves; after each batch the peers are heard again (untimed).
void BM_RemoveHost(benchmark::State &state)
{
    const auto peers = static_cast<std::size_t>(state.range(0));
    const std::size_t batch = std::clamp<std::size_t>(peers / 100, 1, 256);
    RosterFixture f(peers);
    std::size_t next = 0;
    for (auto _ : state) {
        f.Roster->RemoveHost(f.Names[next]);
        if (++next == batch) {
            state.PauseTiming();
            for (std::size_t i = 0; i < batch; ++i)
                f.Roster->RefreshHost(f.Names[i], f.Now);
            next = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoveHost)->Apply(RosterSizes);

void BM_SweepNothingExpired(benchmark::State &state)
{
    RosterFixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        f.Roster->Sweep(f.Now + TRoster::kExpiryMs);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SweepNothingExpired)->Apply(RosterSizes);

// One sweep that delists every peer; they are heard again (untimed) before the next.
void BM_SweepAllExpired(benchmark::State &state)
{
    RosterFixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        f.Roster->Sweep(f.Now + TRoster::kExpiryMs + 1);
        state.PauseTiming();
        f.Now += TRoster::kExpiryMs + 1;
        for (const std::string &name : f.Names)
            f.Roster->RefreshHost(name, f.Now);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SweepAllExpired)->Apply(RosterSizes);

} // namespace
} // namespace corvella
