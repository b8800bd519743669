// The watcher that ends listen when its reader has gone, without a line to
// find out by writing.

#include "cli/OutputHangUp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace corvella {
namespace {

class OutputHangUpTest : public testing::Test
{
protected:
    std::function<void()> Count()
    {
        return [this] {
            std::lock_guard lock(m_mutex);
            ++m_calls;
            m_changed.notify_all();
        };
    }
    // The bound only ends a test that would hang.
    bool WaitForCall()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_calls > 0; });
    }
    int Calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
};

TEST_F(OutputHangUpTest, APipeWhoseReaderHasGoneIsAHangUp)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        TOutputHangUp watcher(ends[1], Count());
        ::close(ends[0]);   // `head` has read its line and gone
        EXPECT_TRUE(WaitForCall());
    }
    EXPECT_EQ(Calls(), 1);
    ::close(ends[1]);
}

TEST_F(OutputHangUpTest, ASocketWhosePeerHasGoneIsAHangUp)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    {
        TOutputHangUp watcher(ends[0], Count());
        ::close(ends[1]);
        EXPECT_TRUE(WaitForCall());
    }
    EXPECT_EQ(Calls(), 1);
    ::close(ends[0]);
}

// A reader that is still there, a file and /dev/null never hang up: the
// watcher waits, and stops when it is destroyed.
TEST_F(OutputHangUpTest, OutputThatIsStillThereIsNoHangUp)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    {
        TOutputHangUp pipe(ends[1], Count());
        TOutputHangUp regular(::fileno(file), Count());
        TOutputHangUp nothing(null, Count());
        ASSERT_EQ(::write(ends[1], "x", 1), 1);
        char byte = 0;
        ASSERT_EQ(::read(ends[0], &byte, 1), 1);
    }
    EXPECT_EQ(Calls(), 0);
    ::close(null);
    std::fclose(file);
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace
} // namespace corvella
