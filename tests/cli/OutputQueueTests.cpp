#include "cli/OutputQueue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace corvella {
namespace {

using namespace std::chrono_literals;

// An output that the test holds shut: a write waits until it is opened.
// Shared, since a writer left blocked at Close may use it after the test.
struct TGate
{
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Open = true;
    int Fail = 0;                      // the errno every write returns, if not 0
    std::vector<std::string> Written;
    int Entered = 0;                   // writes begun

    int Write(const std::string &chunk)
    {
        std::unique_lock lock(Mutex);
        ++Entered;
        Changed.notify_all();
        Changed.wait(lock, [&] { return Open; });
        if (Fail != 0)
            return Fail;
        Written.push_back(chunk);
        Changed.notify_all();
        return 0;
    }

    void SetOpen(bool open)
    {
        const std::lock_guard lock(Mutex);
        Open = open;
        Changed.notify_all();
    }

    void WaitEntered(int writes)
    {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [&] { return Entered >= writes; });
    }

    void WaitWritten(std::size_t chunks)
    {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [&] { return Written.size() >= chunks; });
    }

    std::string All()
    {
        const std::lock_guard lock(Mutex);
        std::string all;
        for (const std::string &chunk : Written)
            all += chunk;
        return all;
    }
};

struct TFailures
{
    std::mutex Mutex;
    std::vector<int> Errors;
};

TOutputQueue MakeQueue(std::size_t limit, const std::shared_ptr<TGate> &gate,
                       const std::shared_ptr<TFailures> &failures = std::make_shared<TFailures>())
{
    return TOutputQueue(
        limit, [gate](const std::string &chunk) { return gate->Write(chunk); },
        [](std::uint64_t count) { return "lost " + std::to_string(count) + "\n"; },
        [failures](int error) {
            const std::lock_guard lock(failures->Mutex);
            failures->Errors.push_back(error);
        });
}

TEST(OutputQueue, WritesEveryLineInOrderAndDrainsAtClose)
{
    const auto gate = std::make_shared<TGate>();
    TOutputQueue queue = MakeQueue(1024, gate);
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        EXPECT_TRUE(queue.Push(line));
        expected += line;
    }
    queue.Close(60s);
    EXPECT_EQ(gate->All(), expected);
    EXPECT_EQ(queue.Lost(), 0u);
}

TEST(OutputQueue, ABlockedOutputCostsLinesNotWaitsAndTheLossIsToldWhereItHappened)
{
    const auto gate = std::make_shared<TGate>();
    gate->Open = false;
    // Room for two lines of two bytes, the one being written included.
    TOutputQueue queue = MakeQueue(4, gate);
    EXPECT_TRUE(queue.Push("a\n"));
    gate->WaitEntered(1);   // the writer is stuck in the output
    EXPECT_TRUE(queue.Push("b\n"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(queue.Push("x\n"));   // returns at once, counted lost
    EXPECT_EQ(queue.Lost(), 3u);
    gate->SetOpen(true);
    gate->WaitWritten(2);   // "a", then "b" with the loss
    gate->SetOpen(false);
    EXPECT_TRUE(queue.Push("c\n"));
    gate->WaitEntered(3);
    EXPECT_TRUE(queue.Push("d\n"));
    EXPECT_TRUE(queue.Push("y\n"));   // a second loss, told apart from the first
    EXPECT_TRUE(queue.Push("y\n"));
    gate->SetOpen(true);
    queue.Close(60s);
    EXPECT_EQ(gate->All(), "a\nb\nlost 3\nc\nd\nlost 2\n");
    EXPECT_EQ(queue.Lost(), 5u);
}

TEST(OutputQueue, AFailedWriteIsReportedOnceAndEndsTheOutput)
{
    const auto gate = std::make_shared<TGate>();
    const auto failures = std::make_shared<TFailures>();
    gate->Fail = EPIPE;
    TOutputQueue queue = MakeQueue(1024, gate, failures);
    EXPECT_TRUE(queue.Push("a\n"));
    gate->WaitEntered(1);
    queue.Close(60s);   // the writer has ended after the failure
    EXPECT_EQ(queue.Error(), EPIPE);
    EXPECT_FALSE(queue.Push("b\n"));
    EXPECT_EQ(failures->Errors, (std::vector<int>{EPIPE}));
    EXPECT_EQ(gate->All(), "");
}

TEST(OutputQueue, CloseLeavesAWriterThatTheOutputHolds)
{
    const auto gate = std::make_shared<TGate>();
    gate->Open = false;
    {
        TOutputQueue queue = MakeQueue(1024, gate);
        queue.Push("a\n");
        gate->WaitEntered(1);
        queue.Push("b\n");
        queue.Close(0ms);   // returns although "a" is still being written
        queue.Push("c\n");
    }
    gate->SetOpen(true);
    gate->WaitWritten(1);
    // What was queued behind the blocked write is not written after Close.
    EXPECT_EQ(gate->All(), "a\n");
}

} // namespace
} // namespace corvella
