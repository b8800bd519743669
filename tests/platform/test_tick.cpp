#include "platform/TickSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace corvella {
namespace {

using namespace std::chrono_literals;

std::uint32_t SteadyMilliseconds()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

TEST(SystemTick, NeverGoesBackwards)
{
    const TSystemTick tick;
    std::uint32_t previous = tick.Now();
    for (int i = 0; i < 100000; ++i) {
        const std::uint32_t now = tick.Now();
        // Unsigned difference: a step back would show as a huge forward jump.
        ASSERT_LT(static_cast<std::uint32_t>(now - previous), 1000u);
        previous = now;
    }
}

// The steady clock is the same monotonic clock, counted independently:
// both must agree to within a few milliseconds and advance together.
TEST(SystemTick, FollowsTheMonotonicClockInMilliseconds)
{
    const TSystemTick tick;
    const std::uint32_t before = tick.Now();
    EXPECT_LE(static_cast<std::uint32_t>(tick.Now() - SteadyMilliseconds() + 5u), 10u);
    std::this_thread::sleep_for(60ms);
    const std::uint32_t elapsed = tick.Now() - before;
    EXPECT_GE(elapsed, 55u);
    EXPECT_LT(elapsed, 5000u);
}

} // namespace
} // namespace corvella
