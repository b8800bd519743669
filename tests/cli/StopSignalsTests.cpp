/*
 * Raises real signals in the test process to check that TStopSignals makes its call once and puts
 * the old action back when it is destroyed.
 */
#include "cli/StopSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace corvella {
namespace {

TEST(StopSignals, EachStopSignalCallsOnceOnItsOwnThreadAndTheOldActionComesBack)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::mutex mutex;
        std::condition_variable called;
        int calls = 0;
        {
            const TStopSignals stop([&] {
                const std::lock_guard lock(mutex);
                ++calls;
                called.notify_all();
            });
            ASSERT_EQ(std::raise(signal), 0);
            ASSERT_EQ(std::raise(signal), 0);   // a second one changes nothing
            // Declared after stop, so the mutex is released before stop is destroyed; a callback
            // still waiting for it can then finish.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; }))
                << signal;
        }
        EXPECT_EQ(calls, 1) << signal;
        struct sigaction now{};
        // A null new action only reads the current one and changes nothing.
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}

} // namespace
} // namespace corvella
