/*
 * Tests TTerminalLoop, a queue of calls that other threads post and that the thread inside Run or
 * RunFor executes in order. A true result means the loop was quit, false that the time ran out.
 */
#include "cli/TerminalLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvella {
namespace {

using namespace std::chrono_literals;

TEST(TerminalLoop, RunsPostsFromOtherThreadsInOrderOnTheRunningThread)
{
    TTerminalLoop loop;
    const TPostFn post = loop.PostFn();
    std::vector<int> seen;
    const auto uiThread = std::this_thread::get_id();
    bool allOnUiThread = true;
    std::thread poster([&] {
        for (int i = 0; i < 1000; ++i)
            post([&, i] {
                // No lock is needed, because the posted calls all run on the thread that is inside
                // RunFor.
                seen.push_back(i);
                allOnUiThread = allOnUiThread && std::this_thread::get_id() == uiThread;
            });
        // Posted last, so the thousand calls ahead of it run before the loop ends.
        post([&] { loop.Quit(); });
    });
    EXPECT_TRUE(loop.RunFor(30s));
    poster.join();
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(allOnUiThread);
}

TEST(TerminalLoop, QuitFromAnyThreadEndsRunAndDropsWhatIsQueued)
{
    TTerminalLoop loop;
    int ran = 0;
    loop.Post([&] {
        ++ran;
        loop.Quit();
    });
    loop.Post([&] { ++ran; });   // queued behind the Quit: dropped
    EXPECT_TRUE(loop.Run());
    EXPECT_EQ(ran, 1);
    loop.Post([&] { ++ran; });   // after the end: dropped; a quit loop stays quit
    // Returns true although nothing quits during this call, because the earlier Quit still holds.
    EXPECT_TRUE(loop.RunFor(10ms));
    EXPECT_EQ(ran, 1);

    // Here the loop has nothing queued, so Quit itself has to wake it; otherwise it would sit out
    // the 30 seconds.
    TTerminalLoop waiting;
    std::thread quitter([&] {
        std::this_thread::sleep_for(20ms);
        waiting.Quit();
    });
    EXPECT_TRUE(waiting.RunFor(30s));
    quitter.join();
}

TEST(TerminalLoop, RunForEndsAtItsTimeoutWhenNothingQuits)
{
    TTerminalLoop loop;
    int ran = 0;
    loop.Post([&] { ++ran; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop.RunFor(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    // The queued call ran even though the loop ended by its timeout.
    EXPECT_EQ(ran, 1);
}

TEST(TerminalLoop, APostFunctionThatOutlivesTheLoopDropsItsCalls)
{
    TPostFn post;
    {
        TTerminalLoop loop;
        // The function is copied out and used after the loop is gone, so it cannot rely on the
        // loop object still being there.
        post = loop.PostFn();
    }
    std::atomic<bool> ran{false};
    post([&] { ran = true; });
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace corvella
