#include "platform/StopSignals.h"

#include "platform/PlatformError.h"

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
            std::unique_lock lock(mutex);
            ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; }))
                << signal;
        }
        EXPECT_EQ(calls, 1) << signal;
        struct sigaction now{};
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}

// As the window's signal pipe was: one at a time, and the actions from
// before it back afterwards, a handler of the program's own included.
TEST(StopSignals, OneAtATimeAndTheOldHandlerComesBack)
{
    struct sigaction before = {};
    struct sigaction own = {};
    own.sa_handler = [](int) {};
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(SIGHUP, &own, &before), 0);
    {
        const TStopSignals stop([] {});
        struct sigaction during = {};
        ASSERT_EQ(sigaction(SIGHUP, nullptr, &during), 0);
        EXPECT_NE(during.sa_handler, own.sa_handler);
        EXPECT_THROW(TStopSignals second([] {}), EPlatformError);
    }
    struct sigaction after = {};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, own.sa_handler);
    ASSERT_EQ(sigaction(SIGHUP, &before, nullptr), 0);
}

} // namespace
} // namespace corvella
