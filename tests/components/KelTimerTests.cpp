/*
 * Runs TKelTimer against the real clock and checks when its handler is called, on which thread,
 * and what becomes of the worker thread. Handlers run on the worker and record into a TTickLog,
 * atomics or locked data; the test thread waits for those records and then compares the times.
 * Bounds are chosen so that the right and the wrong behaviour fall on different sides. A watchdog
 * ends the process if a step hangs, and the later tests cover destruction in various states and
 * racing writes of Enabled.
 */
#include "components/Faults.h"
#include "components/KelTimer.h"
#include "components/TimerThread.h"

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvella {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits never end early, so "not before" bounds only allow for rounding;
// "not after" bounds are generous, or set halfway to the wrong outcome.
constexpr auto kEarly = 10ms;

milliseconds Between(Clock::time_point from, Clock::time_point to)
{
    // The cast drops the fraction, so a span of 199.9 ms counts as 199; kEarly absorbs this as
    // well.
    return std::chrono::duration_cast<milliseconds>(to - from);
}

// Ends the process with a message rather than letting a hung step hang the suite.
class TWatchdog
{
public:
    // The predicate makes a spurious wake-up harmless and also sees an m_done that was set before
    // the wait began, so only a real timeout aborts. Aborting is needed because a blocked test
    // thread cannot be made to fail from outside.
    explicit TWatchdog(Clock::duration limit)
        : m_thread([this, limit] {
              std::unique_lock lock(m_lock);
              if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "watchdog: the test hung\n");
                  std::abort();
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            // Setting the flag under the lock keeps it from slipping between the watcher's check
            // and its wait, where the notification would be lost and the join would last for the
            // whole limit.
            const std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    TWatchdog(const TWatchdog &) = delete;
    TWatchdog &operator=(const TWatchdog &) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;   // last: it uses the members above
};

// The moments at which a handler began, as the handler saw them.
class TTickLog
{
public:
    void Add()
    {
        // The time is read under the lock, so the entries stay in ascending order even if several
        // threads add.
        const std::lock_guard lock(m_lock);
        m_ticks.push_back(Clock::now());
        m_cv.notify_all();
    }
    // The count is the total since the log was made, not the number of new ticks: to wait for two
    // more, a caller passes Count() + 2. False means that the limit passed first.
    bool WaitFor(std::size_t count, Clock::duration limit = 5s)
    {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, limit, [&] { return m_ticks.size() >= count; });
    }
    // Returns a copy, which the caller can index while the worker goes on adding.
    std::vector<Clock::time_point> Ticks() const
    {
        const std::lock_guard lock(m_lock);
        return m_ticks;
    }
    std::size_t Count() const
    {
        const std::lock_guard lock(m_lock);
        return m_ticks.size();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Clock::time_point> m_ticks;
};

// Polls for states that notify nobody, such as a suspended worker. The condition is tested before
// the time, so it gets at least one try whatever the limit.
bool Eventually(const std::function<bool()> &condition, Clock::duration limit = 3s)
{
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Called from inside handlers, where the current thread is the timer's worker.
TTimerThread *CurrentWorker()
{
    return TTimerThread::Current();
}

// A timer is a local of the test body and so goes before these members: the log outlives the
// worker that writes to it. The watchdog, declared before the log, is still running while the
// timer's destructor joins the worker, so a hang there is caught too.
class KelTimerTest : public ::testing::Test
{
protected:
    void CountTicks(TKelTimer &timer)
    {
        timer.SetOnTimer([this](TKelTimer *) { log.Add(); });
    }

    // Each test declares its timer after whatever its handler captures, so
    // that the worker is joined before any of it goes.
    TWatchdog watchdog{30s};
    TTickLog log;
};

TEST_F(KelTimerTest, StartsWithTheDesignerDefaultsAndKeepsItsVersion)
{
    TKelTimer timer;
    EXPECT_EQ(timer.Version(), "1.2");
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_EQ(timer.ThreadPriority(), TThreadPriority::Normal);
    EXPECT_FALSE(timer.OnTimer());

    // A layout may store another version: the component's own stays.
    timer.SetVersion("9.9");
    EXPECT_EQ(timer.Version(), "1.2");
    timer.SetInterval(250);
    EXPECT_EQ(timer.Interval(), 250u);
}

TEST_F(KelTimerTest, FirstTickComesOneIntervalAfterEnablingOnTheWorkerThread)
{
    const auto testThread = std::this_thread::get_id();
    // The handler only sets flags, and the test thread judges them after the wait. They are atomic
    // because two threads use them.
    std::atomic<bool> rightSender = true;
    std::atomic<bool> onTestThread = false;
    TKelTimer timer;
    timer.SetOnTimer([&](TKelTimer *sender) {
        if (sender != &timer)
            rightSender = false;
        if (std::this_thread::get_id() == testThread)
            onTestThread = true;
        log.Add();
    });
    timer.SetInterval(200);

    // Read before the call, so the measured span can only be longer than the timer's own wait,
    // never shorter.
    const auto enabled = Clock::now();
    timer.SetEnabled(true);
    ASSERT_TRUE(log.WaitFor(2));

    const auto ticks = log.Ticks();
    EXPECT_GE(Between(enabled, ticks[0]), 200ms - kEarly);
    EXPECT_LT(Between(enabled, ticks[0]), 700ms);
    EXPECT_GE(Between(ticks[0], ticks[1]), 200ms - kEarly);
    EXPECT_TRUE(rightSender);
    EXPECT_FALSE(onTestThread);
}

TEST_F(KelTimerTest, EnablingAnEnabledTimerRestartsItsInterval)
{
    TKelTimer timer;
    CountTicks(timer);
    timer.SetInterval(300);
    timer.SetEnabled(true);
    std::this_thread::sleep_for(150ms);

    // Half of the first wait is gone. Without a restart the tick would come about 150 ms from here
    // and miss the lower bound of 290 ms.
    const auto reenabled = Clock::now();
    timer.SetEnabled(true);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_GE(Between(reenabled, log.Ticks()[0]), 300ms - kEarly);
}

TEST_F(KelTimerTest, HandlerThatReenablesItsTimerTicksOneIntervalAfterReturning)
{
    std::atomic<int> calls = 0;
    // It needs no atomic: the log's lock, taken by the handler after the write and by the test in
    // WaitFor, puts the write before the read.
    Clock::time_point returned;   // written by the first call, read after the second
    TKelTimer timer;
    timer.SetOnTimer([&](TKelTimer *sender) {
        if (calls++ == 0) {
            // An interval counted from this call would have only 50 ms left after the sleep of 150
            // ms. The check wants about 200 ms from the return, so the wait must start afresh once
            // the handler is done.
            sender->SetEnabled(true);
            std::this_thread::sleep_for(150ms);
            returned = Clock::now();
        }
        log.Add();
    });
    timer.SetInterval(200);
    timer.SetEnabled(true);

    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_GE(Between(returned, log.Ticks()[1]), 200ms - kEarly);
}

TEST_F(KelTimerTest, NewIntervalOfAnEnabledTimerTakesEffectAtOnce)
{
    TKelTimer timer;
    CountTicks(timer);
    timer.SetInterval(3000);
    timer.SetEnabled(true);
    std::this_thread::sleep_for(100ms);

    // If the old wait ran on, the tick would come about 2900 ms from here. The upper bound of 1500
    // ms lies between that and the expected 200 ms.
    const auto changed = Clock::now();
    timer.SetInterval(200);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_GE(Between(changed, log.Ticks()[0]), 200ms - kEarly);
    EXPECT_LT(Between(changed, log.Ticks()[0]), 1500ms);
}

TEST_F(KelTimerTest, WritingTheSameIntervalDoesNotRestartTheWait)
{
    TKelTimer timer;
    CountTicks(timer);
    timer.SetInterval(400);
    const auto enabled = Clock::now();
    timer.SetEnabled(true);
    std::this_thread::sleep_for(200ms);

    // The untouched wait ends about 400 ms after enabling, so the limit of 500 ms lies halfway to
    // the tick that a restart would give.
    timer.SetInterval(400);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_LT(Between(enabled, log.Ticks()[0]), 500ms);   // a restart: 600
}

TEST_F(KelTimerTest, NewIntervalOfADisabledTimerIsOnlyStored)
{
    TKelTimer timer;
    CountTicks(timer);
    timer.SetInterval(100);
    timer.SetEnabled(true);
    ASSERT_TRUE(log.WaitFor(1));
    std::this_thread::sleep_for(30ms);   // between ticks, so the worker keeps waking
    timer.SetEnabled(false);

    timer.SetInterval(150);
    EXPECT_EQ(timer.Interval(), 150u);
    // Longer than the new interval of 150 ms, so a timer started by the mere change of interval
    // would have ticked by now.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(log.Count(), 1u);

    const auto enabled = Clock::now();
    timer.SetEnabled(true);
    ASSERT_TRUE(log.WaitFor(2));
    // Index 1, because the log still holds the tick from before the timer was disabled.
    EXPECT_GE(Between(enabled, log.Ticks()[1]), 150ms - kEarly);
    EXPECT_LT(Between(enabled, log.Ticks()[1]), 650ms);
}

TEST_F(KelTimerTest, ZeroIntervalIsRejectedAndTheOldOneKept)
{
    TKelTimer timer;
    timer.SetInterval(250);
    // The disabled and the enabled timer are both tried, since a new interval is only stored in
    // one and restarts the wait in the other. In either case the error must reach the caller and
    // leave 250 in place.
    for (const bool enabled : {false, true}) {
        timer.SetEnabled(enabled);
        try {
            timer.SetInterval(0);
            ADD_FAILURE() << "no error for interval 0";
        } catch (const EComponentError &error) {
            EXPECT_STREQ(error.what(), "value must be greater than zero");
        }
        EXPECT_EQ(timer.Interval(), 250u);
    }
}

TEST_F(KelTimerTest, HandlerErrorsAreDiscardedAndTheTimerGoesOn)
{
    std::atomic<int> calls = 0;
    TKelTimer timer;
    timer.SetOnTimer([&](TKelTimer *) {
        log.Add();
        // The calls alternate between a standard exception and a plain int, so a worker that
        // caught only std::exception would let the int out and end the process. Four ticks mean
        // that the timer went on after both kinds.
        if (calls++ % 2 == 0)
            throw std::runtime_error("handler failed");
        throw 42;
    });
    timer.SetInterval(50);
    timer.SetEnabled(true);

    ASSERT_TRUE(log.WaitFor(4));
    EXPECT_TRUE(timer.Enabled());
}

// What the worker discards it counts, so that a failing handler is seen.
TEST_F(KelTimerTest, DiscardedHandlerErrorsAreCounted)
{
    // The count is kept per fault site, not per timer, so earlier tests may have raised it
    // already. Only the growth from here is judged.
    const std::uint64_t before = FaultCount(TFaultSite::TimerHandler);
    TKelTimer timer;
    timer.SetOnTimer([&](TKelTimer *) { throw std::runtime_error("handler failed"); });
    timer.SetInterval(20);
    timer.SetEnabled(true);
    EXPECT_TRUE(Eventually([&] { return FaultCount(TFaultSite::TimerHandler) >= before + 3; }));
}

TEST_F(KelTimerTest, OnTimerCanBeReplacedFromInsideItsHandler)
{
    std::atomic<int> second = 0;
    TKelTimer timer;
    timer.SetOnTimer([&](TKelTimer *sender) {
        // The handler replaces itself while it runs and then still uses its captures in log.Add().
        // The timer must therefore keep the running function alive until it returns.
        sender->SetOnTimer([&](TKelTimer *) { ++second; });
        log.Add();
    });
    timer.SetInterval(50);
    timer.SetEnabled(true);
    ASSERT_TRUE(Eventually([&] { return second >= 2; }));
    EXPECT_EQ(log.Count(), 1u);

    timer.SetOnTimer(nullptr);
    std::this_thread::sleep_for(60ms);   // lets a call already under way end
    const int seen = second;
    // Four intervals without a call: the timer is still enabled, but it has no handler.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(second, seen);
}

TEST_F(KelTimerTest, DisablingInsideTheHandlerSuspendsTheWorkerUntilEnabled)
{
    std::atomic<TTimerThread *> worker = nullptr;
    TKelTimer timer;
    timer.SetOnTimer([&](TKelTimer *sender) {
        // The log is empty only during the first call, since the tick is added at the end. Later
        // calls leave the timer enabled.
        if (log.Count() == 0) {
            worker = CurrentWorker();
            sender->SetEnabled(false);
        }
        log.Add();
    });
    timer.SetInterval(100);
    timer.SetEnabled(true);
    ASSERT_TRUE(log.WaitFor(1));
    ASSERT_NE(worker.load(), nullptr);
    // The worker can suspend only after the handler has returned, which is later than the tick in
    // the log, so the state is polled.
    ASSERT_TRUE(Eventually([&] { return worker.load()->Suspended(); }));
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(worker.load()->Suspended());

    const auto enabled = Clock::now();
    timer.SetEnabled(true);
    // Checked at once, without polling: the worker must be resumed by the time SetEnabled returns.
    EXPECT_FALSE(worker.load()->Suspended());
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_GE(Between(enabled, log.Ticks()[1]), 100ms - kEarly);
}

TEST_F(KelTimerTest, DisablingOutsideTheHandlerLeavesTheWorkerWaking)
{
    std::atomic<TTimerThread *> worker = nullptr;
    TKelTimer timer;
    timer.SetOnTimer([&](TKelTimer *) {
        worker = CurrentWorker();
        log.Add();
    });
    timer.SetInterval(100);
    timer.SetEnabled(true);
    ASSERT_TRUE(log.WaitFor(1));
    // Steps clear of the handler, so that the timer is disabled while the worker waits for its
    // next interval.
    std::this_thread::sleep_for(30ms);
    timer.SetEnabled(false);

    // Three intervals pass. The worker may wake in them but must not call the handler, and unlike
    // after disabling from inside a tick it is not suspended.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_FALSE(worker.load()->Suspended());
    timer.SetEnabled(true);
    EXPECT_TRUE(log.WaitFor(2));
}

struct THugeInterval
{
    const char *name;
    std::uint32_t interval;
};

void PrintTo(const THugeInterval &row, std::ostream *out)
{
    *out << row.name << " (" << row.interval << " ms)";
}

// Takes the watchdog and the log from the fixture and only the row from the parameter interface.
class KelTimerHugeIntervalTest : public KelTimerTest, public ::testing::WithParamInterface<THugeInterval>
{
};

TEST_P(KelTimerHugeIntervalTest, NeverTicksEarlyAndYieldsToANewInterval)
{
    TKelTimer timer;
    CountTicks(timer);
    timer.SetInterval(GetParam().interval);
    timer.SetEnabled(true);
    // An interval that overflowed or turned negative on its way to the wait would show here as an
    // early tick. For example, 2147483648 is one more than a signed 32-bit integer can hold.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.Count(), 0u);

    const auto changed = Clock::now();
    // The old wait has weeks to go, so a tick within the limit of WaitFor proves that it was given
    // up.
    timer.SetInterval(100);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_GE(Between(changed, log.Ticks()[0]), 100ms - kEarly);
}

INSTANTIATE_TEST_SUITE_P(, KelTimerHugeIntervalTest,
                         ::testing::Values(THugeInterval{"WithoutEnd", 4294967295u},
                                           THugeInterval{"LongestFinite", 4294967294u},
                                           THugeInterval{"PastSigned32Bit", 2147483648u}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(KelTimerTest, ThreadPriorityIsKeptUntilTheWorkerStartsThenApplied)
{
    // The ticks go on while the test reads the list, so the list needs a lock of its own.
    std::mutex lock;
    std::vector<TThreadPriority> seen;
    TKelTimer timer;
    timer.SetOnTimer([&](TKelTimer *) {
        {
            const std::lock_guard guard(lock);
            seen.push_back(CurrentWorker()->AppliedPriority());
        }
        log.Add();
    });
    // There is no worker yet, so the value can only be stored; the first tick shows whether it was
    // applied at the start.
    timer.SetThreadPriority(TThreadPriority::Low);
    EXPECT_EQ(timer.ThreadPriority(), TThreadPriority::Low);
    timer.SetInterval(50);
    timer.SetEnabled(true);
    ASSERT_TRUE(log.WaitFor(1));

    timer.SetThreadPriority(TThreadPriority::High);
    const std::size_t before = log.Count();
    ASSERT_TRUE(log.WaitFor(before + 2));   // the next full tick began after the change
    // The guard is declared after the timer and so is released before the timer's destructor joins
    // the worker. Held any longer, it could block a handler that waits for the lock, and the join
    // with it.
    const std::lock_guard guard(lock);
    EXPECT_EQ(seen.front(), TThreadPriority::Low);
    EXPECT_EQ(seen.back(), TThreadPriority::High);
    EXPECT_EQ(timer.ThreadPriority(), TThreadPriority::High);
}

// Destruction: what each case leaves the worker doing when the timer goes.
struct TDestroyState
{
    // A reference, so the log must be declared before the state, and both before the timer whose
    // handler uses them.
    TTickLog &log;
    std::atomic<bool> inTick = false;
    std::atomic<bool> tickEnded = false;
    std::atomic<TTimerThread *> worker = nullptr;
};

// The prepare function brings the timer into the state to be destroyed in. The insideTick flag
// says that the worker is then in its handler, which lengthens the time allowed and adds checks.
struct TDestroyCase
{
    const char *name;
    std::function<void(TKelTimer &, TDestroyState &)> prepare;
    bool insideTick = false;
};

void PrintTo(const TDestroyCase &row, std::ostream *out)
{
    *out << row.name;
}

constexpr auto kLongTick = 300ms;

void LongTick(TKelTimer &timer, TDestroyState &state, bool disable)
{
    timer.SetOnTimer([&state, disable](TKelTimer *sender) {
        state.log.Add();
        if (disable)
            sender->SetEnabled(false);
        state.inTick = true;
        std::this_thread::sleep_for(kLongTick);
        state.tickEnded = true;
    });
    timer.SetInterval(50);
    timer.SetEnabled(true);
    // Returns only when the handler is about to sleep or sleeping, so the destruction that follows
    // starts in the middle of the tick.
    ASSERT_TRUE(Eventually([&] { return state.inTick.load(); }));
}

const TDestroyCase kDestroyCases[] = {
    {"NotStarted", [](TKelTimer &, TDestroyState &) {}},
    {"WaitingForAnInterval",
     [](TKelTimer &timer, TDestroyState &state) {
         timer.SetOnTimer([&state](TKelTimer *) { state.log.Add(); });
         timer.SetInterval(100000);
         timer.SetEnabled(true);
         // Gives the worker time to enter its wait, so that the destructor has to break a wait
         // already begun.
         std::this_thread::sleep_for(50ms);
     }},
    {"WaitingWithoutEnd",
     [](TKelTimer &timer, TDestroyState &state) {
         timer.SetOnTimer([&state](TKelTimer *) { state.log.Add(); });
         timer.SetInterval(TTimerThread::kInfinite);
         timer.SetEnabled(true);
         std::this_thread::sleep_for(50ms);
     }},
    {"WakingWhileDisabled",
     [](TKelTimer &timer, TDestroyState &state) {
         timer.SetOnTimer([&state](TKelTimer *) { state.log.Add(); });
         timer.SetInterval(20);
         timer.SetEnabled(true);
         ASSERT_TRUE(state.log.WaitFor(1));
         // Disabling between ticks, not inside one, leaves the worker waking; the 50 ms afterwards
         // cover two more of its intervals.
         std::this_thread::sleep_for(10ms);
         timer.SetEnabled(false);
         std::this_thread::sleep_for(50ms);
     }},
    {"Suspended",
     [](TKelTimer &timer, TDestroyState &state) {
         timer.SetOnTimer([&state](TKelTimer *sender) {
             state.worker = CurrentWorker();
             sender->SetEnabled(false);
             state.log.Add();
         });
         timer.SetInterval(20);
         timer.SetEnabled(true);
         ASSERT_TRUE(state.log.WaitFor(1));
         // A suspended worker cannot notice by itself that the timer is going, so the case begins
         // only once the suspension is seen.
         ASSERT_TRUE(Eventually([&] { return state.worker.load()->Suspended(); }));
     }},
    {"InsideALongTick", [](TKelTimer &timer, TDestroyState &state) { LongTick(timer, state, false); }, true},
    {"InsideALongTickThatDisables", [](TKelTimer &timer, TDestroyState &state) { LongTick(timer, state, true); },
     true},
};

class KelTimerDestroyTest : public ::testing::TestWithParam<TDestroyCase>
{
};

TEST_P(KelTimerDestroyTest, ReturnsPromptlyOnceTheWorkerHasEnded)
{
    const TWatchdog watchdog(15s);
    TTickLog log;
    TDestroyState state{log};
    auto timer = std::make_unique<TKelTimer>();
    GetParam().prepare(*timer, state);
    // A fatal assertion inside prepare leaves only that function, so the test has to ask for it
    // and stop here itself.
    if (HasFatalFailure())
        return;

    const auto started = Clock::now();
    timer.reset();
    const auto took = Between(started, Clock::now());

    // About 1 s is allowed for an idle worker and 1.3 s for one in its long tick. A destructor
    // that sat out the 100 s interval would be far beyond this.
    EXPECT_LT(took, (GetParam().insideTick ? kLongTick : 0ms) + 1000ms);
    if (GetParam().insideTick) {
        // The destructor must not return before the handler has, because the handler still uses
        // state and log.
        EXPECT_TRUE(state.tickEnded);
        EXPECT_EQ(log.Count(), 1u);   // no further call while being destroyed
    }
}

INSTANTIATE_TEST_SUITE_P(, KelTimerDestroyTest, ::testing::ValuesIn(kDestroyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Several threads, and the handler itself, write Enabled at once. Whatever
// the last write was, Enabled must tell the truth: true means the ticks go on
// (no suspension outlives it), false means they stop.
TEST_F(KelTimerTest, ConcurrentEnabledWritesLeaveATimerThatMatchesEnabled)
{
    std::mutex stormLock;
    bool storming = true;
    TKelTimer timer;
    timer.SetOnTimer([&](TKelTimer *sender) {
        log.Add();
        thread_local std::minstd_rand random{std::random_device{}()};
        // The handler tests the flag and writes Enabled under one lock. Once the test has cleared
        // the flag under the same lock, no handler write is in progress and none can follow.
        const std::lock_guard guard(stormLock);
        if (storming)
            sender->SetEnabled(random() % 2 == 0);
    });
    timer.SetInterval(1);

    // Counts the rounds that ended enabled, to show afterwards that both branches below were
    // tried.
    int endedEnabled = 0;
    constexpr int kRounds = 16;
    for (int round = 0; round < kRounds; ++round) {
        {
            const std::lock_guard guard(stormLock);
            storming = true;
        }
        // Started together and unpaced, the writers also end together, so
        // that their last writes overlap.
        std::atomic<bool> go = false;
        // Four writers make 500 writes each, 2000 in all, so the wait for 1000 below ends at the
        // halfway point.
        std::atomic<int> written = 0;
        std::vector<std::thread> writers;
        for (unsigned writer = 0; writer < 4; ++writer) {
            writers.emplace_back([&, writer] {
                // Writer and round make up the seed, so each thread has a sequence of its own that
                // is the same in every run: writer 2 in round 3 gets 15841. Only the interleaving
                // varies.
                std::minstd_rand random{writer * 7919u + static_cast<unsigned>(round)};
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < 500; ++i) {
                    timer.SetEnabled(random() % 2 == 0);
                    ++written;
                }
            });
        }
        go = true;
        // The handler stops writing halfway; the writers go on to the end.
        while (written < 1000)
            std::this_thread::yield();
        {
            const std::lock_guard guard(stormLock);
            storming = false;
        }
        for (auto &writer : writers)
            writer.join();

        // The writers are joined and the handler no longer writes, so Enabled is settled from here
        // until the next round.
        const std::size_t ticks = log.Count();
        if (timer.Enabled()) {
            ++endedEnabled;
            // Five more ticks, not one: a single tick could have been under way already and would
            // not show that the worker goes on.
            ASSERT_TRUE(log.WaitFor(ticks + 5, 3s)) << "round " << round << ": enabled, but no ticks";
        } else {
            std::this_thread::sleep_for(20ms);   // a tick already under way ends
            const std::size_t settled = log.Count();
            std::this_thread::sleep_for(50ms);
            ASSERT_EQ(log.Count(), settled) << "round " << round << ": disabled, but ticking";
        }
    }
    // Both outcomes were met, or the rounds proved less than they claim.
    EXPECT_GT(endedEnabled, 0);
    EXPECT_LT(endedEnabled, kRounds);
}

} // namespace
} // namespace corvella
