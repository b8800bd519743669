// Codec cost per full-size frame: a 1170-character frame text, which packs to
// one 1024-byte datagram. Every figure counts the 1024 payload bytes per
// frame, so the plain copy of that payload is a direct baseline.

#include "wire/Frame.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

std::string FrameText()
{
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> printable(32, 126);
    std::string text = std::string(corvella::kMagicWord) + "|M|123|ALPHA||";
    while (text.size() < 1170)
        text.push_back(static_cast<char>(printable(rng)));
    return text;
}

const std::string kText = FrameText();
const std::string kPayload = corvella::SeptetPack(kText);

void Count(benchmark::State &state)
{
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPayload.size()));
}

void BM_ByteCopy(benchmark::State &state)
{
    for (auto _ : state) {
        std::string copy(kPayload);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    Count(state);
}
BENCHMARK(BM_ByteCopy);

void BM_SeptetPack(benchmark::State &state)
{
    for (auto _ : state) {
        std::string packed = corvella::SeptetPack(kText);
        benchmark::DoNotOptimize(packed.data());
    }
    Count(state);
}
BENCHMARK(BM_SeptetPack);

void BM_SeptetUnpack(benchmark::State &state)
{
    for (auto _ : state) {
        std::string text = corvella::SeptetUnpack(kPayload);
        benchmark::DoNotOptimize(text.data());
    }
    Count(state);
}
BENCHMARK(BM_SeptetUnpack);

void BM_PackThenUnpack(benchmark::State &state)
{
    for (auto _ : state) {
        std::string text = corvella::SeptetUnpack(corvella::SeptetPack(kText));
        benchmark::DoNotOptimize(text.data());
    }
    if (corvella::SeptetUnpack(kPayload) != kText)
        state.SkipWithError("round trip lost the frame");
    Count(state);
}
BENCHMARK(BM_PackThenUnpack);

} // namespace
