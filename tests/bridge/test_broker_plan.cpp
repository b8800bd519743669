#include "bridge/BrokerPlan.h"

#include <gtest/gtest.h>

using namespace corvella::bridge;

namespace {

// Tries until one answers, each try failing at once: the broker tried at
// each attempt and the time at which it was tried.
struct TTries
{
    std::vector<std::size_t> Brokers;
    std::vector<std::uint32_t> At;
};

TTries FailFor(TBrokerPlan &plan, std::uint32_t &now, std::uint32_t until)
{
    TTries tries;
    while (static_cast<std::int32_t>(until - now) > 0) {
        tries.Brokers.push_back(plan.Current());
        tries.At.push_back(now);
        now += plan.Failed(now);
    }
    return tries;
}

} // namespace

TEST(BrokerPlan, TriesTheBrokersInTurnFromTheFirst)
{
    std::uint32_t now = 1000;
    TBrokerPlan plan(3, now);
    EXPECT_EQ(plan.Current(), 0u);
    EXPECT_EQ(plan.Failed(now), 0u);
    EXPECT_EQ(plan.Current(), 1u);
    EXPECT_EQ(plan.Failed(now), 0u);
    EXPECT_EQ(plan.Current(), 2u);
    // A round failed: a pause, then the first again.
    EXPECT_EQ(plan.Failed(now), TBrokerPlan::kQuickPauseMs);
    EXPECT_EQ(plan.Current(), 0u);
    plan.Failed(now);
    plan.Joined(now);   // the second answered: it stays there
    EXPECT_EQ(plan.Current(), 1u);
    plan.Lost(now + 10);   // then, from the first again
    EXPECT_EQ(plan.Current(), 0u);
}

// A broker back within a minute of an outage is tried within half a
// second of its return, so that the segments are joined again within 3 s;
// after that, tries space out to at most 30 s.
TEST(BrokerPlan, TriesQuicklyForAMinuteThenLessOften)
{
    for (const std::uint32_t start : {0u, 0xffff0000u}) {   // across the tick's wrap too
        std::uint32_t now = start;
        TBrokerPlan plan(1, now);
        plan.Joined(now);
        now += 5000;
        plan.Lost(now);
        const std::uint32_t lost = now;
        const TTries tries = FailFor(plan, now, lost + 60'000);
        for (std::size_t i = 1; i < tries.At.size(); ++i)
            EXPECT_LE(tries.At[i] - tries.At[i - 1], TBrokerPlan::kQuickPauseMs);
        const TTries later = FailFor(plan, now, lost + 30 * 60'000);
        std::uint32_t longest = 0;
        for (std::size_t i = 1; i < later.At.size(); ++i) {
            EXPECT_GE(later.At[i] - later.At[i - 1], longest);   // never shorter again
            longest = later.At[i] - later.At[i - 1];
        }
        EXPECT_EQ(longest, TBrokerPlan::kLongestPauseMs);
        // Joined again: quick from the next outage's start.
        plan.Joined(now);
        plan.Lost(now);
        EXPECT_EQ(plan.Failed(now), TBrokerPlan::kQuickPauseMs);
    }
}

TEST(BrokerPlan, GoesBackToTheFirstWhenItReturns)
{
    std::uint32_t now = 0;
    TBrokerPlan plan(2, now);
    plan.Failed(now);
    plan.Joined(now);
    EXPECT_EQ(plan.Current(), 1u);
    EXPECT_FALSE(plan.FirstDue(now));
    now += TBrokerPlan::kFirstAgainMs;
    EXPECT_TRUE(plan.FirstDue(now));
    // The first still away: tried again later, less and less often.
    std::uint32_t previous = 0;
    for (int i = 0; i < 20; ++i) {
        plan.FirstTried(now, false);
        std::uint32_t wait = 0;
        while (!plan.FirstDue(now + wait))
            wait += 100;
        EXPECT_GE(wait, previous);
        EXPECT_LE(wait, TBrokerPlan::kFirstAgainLongestMs);
        previous = wait;
        now += wait;
    }
    EXPECT_EQ(previous, TBrokerPlan::kFirstAgainLongestMs);
    plan.FirstTried(now, true);
    EXPECT_EQ(plan.Current(), 0u);
    // On the first, nothing to go back to.
    plan.Joined(now);
    EXPECT_FALSE(plan.FirstDue(now + 10 * TBrokerPlan::kFirstAgainLongestMs));
}

TEST(BrokerPlan, OneBrokerIsNeverTriedBeside)
{
    TBrokerPlan plan(1, 0);
    plan.Joined(0);
    EXPECT_FALSE(plan.FirstDue(TBrokerPlan::kFirstAgainMs * 10));
    EXPECT_EQ(plan.Failed(0), TBrokerPlan::kQuickPauseMs);
    EXPECT_EQ(plan.Current(), 0u);
}
