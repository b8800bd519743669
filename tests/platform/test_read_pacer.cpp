#include "platform/ReadPacer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace corvella {
namespace {

using namespace std::chrono_literals;
using TClock = TReadPacer::TClock;

constexpr auto kGap = 15ms;

struct TRun
{
    const char *Name;
    std::chrono::microseconds Every;   // between two wake-ups
    std::size_t Count;                 // datagrams each
    bool Unhurried;
    bool Waits;                        // after the run has filled the pacer's memory
};

void PrintTo(const TRun &run, std::ostream *out)
{
    *out << run.Name;
}

// Wake-ups at a steady pace: whether the last of them waits before reading again.
class ReadPacerRun : public ::testing::TestWithParam<TRun>
{
};

TEST_P(ReadPacerRun, WaitsOnlyForFastPresence)
{
    const TRun &run = GetParam();
    TReadPacer pacer(kGap);
    TClock::time_point at{};
    std::chrono::microseconds wait{};
    for (int i = 0; i < 20; ++i) {
        at += run.Every;
        wait = pacer.After(at, run.Count, run.Unhurried);
    }
    EXPECT_EQ(wait, run.Waits ? std::chrono::microseconds(kGap) : std::chrono::microseconds::zero());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReadPacerRun,
    ::testing::Values(
        // One announcement every 1.5 s, or every 75 ms (20 hosts): the
        // wait's own wake-up would mostly find nothing.
        TRun{"TwoHosts", 750ms, 1, true, false}, TRun{"TwentyHosts", 75ms, 1, true, false},
        TRun{"JustBelowTwoAGap", 7600us, 1, true, false},
        // 250 hosts: one every 6 ms; and a bridge's gathered bursts.
        TRun{"TwoHundredFiftyHosts", 6ms, 1, true, true}, TRun{"Bursts", 150ms, 200, true, true},
        // Chat lines as fast never wait.
        TRun{"FastChat", 2ms, 1, false, false}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(ReadPacer, AHurriedBurstEndsTheWaitingAtOnceAndTheFirstWakeUpsNeverWait)
{
    TReadPacer pacer(kGap);
    TClock::time_point at{};
    std::vector<bool> waited;
    for (int i = 0; i < 12; ++i) {
        at += 1ms;
        waited.push_back(pacer.After(at, 1, i != 10).count() > 0);
    }
    // Eight wake-ups are remembered before the rate is judged.
    const std::vector<bool> expected = {false, false, false, false, false, false, false, false,
                                        true,  true,  false, true};
    EXPECT_EQ(waited, expected);
}

} // namespace
} // namespace corvella
