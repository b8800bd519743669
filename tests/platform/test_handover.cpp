// The hand-over from background threads to the user-interface thread.
// These run under ThreadSanitizer too: the workers here are std::threads.

#include "platform/UiHandOver.h"

#include "fakes/ManualPost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvella {
namespace {

// The user-interface thread of these tests: the main thread, pumped by hand.
testing::TManualPost gUi;

using namespace std::chrono_literals;

// A worker that must not hang the suite: its result arrives within a
// generous deadline or the test fails instead of blocking ctest.
constexpr auto kDeadline = 10s;

void ProcessEventsUntil(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        gUi.PumpFor(std::chrono::milliseconds(10));
}

TEST(UiHandOver, RunsDirectlyOnTheUiThread)
{
    TUiHandOver handOver(gUi.Fn());
    int calls = 0;
    EXPECT_TRUE(handOver.Run([&] { ++calls; }));
    EXPECT_EQ(calls, 1);
}

TEST(UiHandOver, WorkerWaitsUntilTheUiThreadHasRunTheCall)
{
    TUiHandOver handOver(gUi.Fn());
    const auto uiThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    std::promise<bool> result;
    std::thread worker([&] {
        result.set_value(handOver.Run([&] { ranOn = std::this_thread::get_id(); }));
        returned = true;
    });
    // Without events processed here the call cannot have run yet.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);
    ProcessEventsUntil([&] { return returned.load(); });
    worker.join();
    EXPECT_TRUE(result.get_future().get());
    EXPECT_EQ(ranOn, uiThread);
}

TEST(UiHandOver, AbandonWakesAWaitingWorkerAndTheCallNeverRuns)
{
    TUiHandOver handOver(gUi.Fn());
    std::atomic<bool> ran{false};
    std::promise<bool> result;
    auto outcome = result.get_future();
    std::thread worker([&] { result.set_value(handOver.Run([&] { ran = true; })); });
    std::this_thread::sleep_for(50ms);   // let the worker post and wait
    handOver.Abandon();
    ASSERT_EQ(outcome.wait_for(kDeadline), std::future_status::ready) << "worker still waiting";
    worker.join();
    EXPECT_FALSE(outcome.get());
    gUi.Pump();   // the posted call is still queued
    EXPECT_FALSE(ran);
    EXPECT_TRUE(handOver.Abandoned());
}

TEST(UiHandOver, CallsAfterAbandonReturnFalseAtOnceOnEveryThread)
{
    TUiHandOver handOver(gUi.Fn());
    handOver.Abandon();
    std::atomic<int> calls{0};
    EXPECT_FALSE(handOver.Run([&] { ++calls; }));
    auto fromWorker = std::async(std::launch::async, [&] { return handOver.Run([&] { ++calls; }); });
    ASSERT_EQ(fromWorker.wait_for(kDeadline), std::future_status::ready);
    EXPECT_FALSE(fromWorker.get());
    gUi.Pump();
    EXPECT_EQ(calls, 0);
}

TEST(UiHandOver, ExceptionOfTheCallReachesTheWorker)
{
    TUiHandOver handOver(gUi.Fn());
    std::promise<std::string> caught;
    std::thread worker([&] {
        try {
            handOver.Run([] { throw std::runtime_error("handler failed"); });
            caught.set_value("nothing");
        } catch (const std::runtime_error &error) {
            caught.set_value(error.what());
        }
    });
    auto message = caught.get_future();
    ProcessEventsUntil([&] { return message.wait_for(0s) == std::future_status::ready; });
    worker.join();
    EXPECT_EQ(message.get(), "handler failed");
    // The hand-over still works afterwards.
    EXPECT_TRUE(handOver.Run([] {}));
}

// Abandon from inside a running call (a nested event loop that tears the
// owner down): the worker must not return while the call still runs, since
// the call refers to the worker's stack.
TEST(UiHandOver, AbandonFromInsideARunningCallLetsItFinish)
{
    TUiHandOver handOver(gUi.Fn());
    std::promise<bool> result;
    auto outcome = result.get_future();
    int stage = 0;
    std::thread worker([&] {
        int local = 0;
        result.set_value(handOver.Run([&] {
            handOver.Abandon();
            std::this_thread::sleep_for(20ms);
            local = 1;
            stage = 1;
        }));
        EXPECT_EQ(local, 1);
    });
    ProcessEventsUntil([&] { return outcome.wait_for(0s) == std::future_status::ready; });
    worker.join();
    EXPECT_TRUE(outcome.get());
    EXPECT_EQ(stage, 1);
    EXPECT_TRUE(handOver.Abandoned());
}

TEST(UiHandOver, StressOfWorkersThenAbandon)
{
    // Sized by calls per worker, not by calls per second: under wine on a
    // loaded machine a hand-over costs a few milliseconds, so a throughput
    // figure would fail there without a fault. The calls only wait for each
    // other, so every worker gets through; a worker that never does is a
    // hang, which the generous wait below reports.
    constexpr int kWorkers = 8;
    constexpr int kCallsEach = 100;
    constexpr auto kHang = 45s;
    TUiHandOver handOver(gUi.Fn());
    std::array<int, kWorkers> calls{};   // touched on the user-interface thread only
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&, i] {
            while (handOver.Run([&] { ++calls[i]; })) {
            }
            ++finished;
        });
    const auto everyWorkerDone = [&] {
        return std::ranges::all_of(calls, [](int n) { return n >= kCallsEach; });
    };
    const auto hang = std::chrono::steady_clock::now() + kHang;
    while (!everyWorkerDone() && std::chrono::steady_clock::now() < hang)
        gUi.PumpFor(10ms);
    EXPECT_TRUE(everyWorkerDone()) << "calls of each worker: " << ::testing::PrintToString(calls);
    handOver.Abandon();
    const auto atAbandon = calls;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (finished < kWorkers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(finished, kWorkers) << "workers still waiting after Abandon";
    for (auto &worker : workers)
        worker.join();
    gUi.Pump();
    EXPECT_EQ(calls, atAbandon) << "a call ran after Abandon";
}

} // namespace
} // namespace corvella

