// The read queue from the listener thread to the user-interface thread.
// These run under ThreadSanitizer too: the pushing threads are std::threads.

#include "platform/UiDatagramQueue.h"

#include "fakes/ManualPost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvella {
namespace {

// The user-interface thread of these tests: the main thread, pumped by hand.
testing::TManualPost gUi;

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;
constexpr std::size_t kPlenty = 64 * 1024 * 1024;

// What the handler saw, turn by turn; written on the user-interface thread,
// read there too, except for the count a pushing thread may poll.
struct TSeen
{
    std::vector<std::vector<std::string>> Turns;
    std::atomic<std::size_t> Count{0};
    bool AllOnUiThread = true;
    std::thread::id UiThread = std::this_thread::get_id();

    TUiDatagramQueue::THandler Handler()
    {
        return [this](const std::vector<TDatagram> &turn) {
            AllOnUiThread = AllOnUiThread && std::this_thread::get_id() == UiThread;
            std::vector<std::string> data;
            for (const TDatagram &datagram : turn)
                data.push_back(datagram.Data);
            Turns.push_back(data);
            Count += turn.size();
        };
    }

    std::vector<std::string> All() const
    {
        std::vector<std::string> all;
        for (const auto &turn : Turns)
            all.insert(all.end(), turn.begin(), turn.end());
        return all;
    }
};

std::vector<TDatagram> Datagrams(int from, int count)
{
    std::vector<TDatagram> datagrams;
    for (int i = from; i < from + count; ++i)
        datagrams.push_back({std::to_string(i), "10.0.0.1"});
    return datagrams;
}

std::vector<std::string> Numbers(int from, int count)
{
    std::vector<std::string> numbers;
    for (int i = from; i < from + count; ++i)
        numbers.push_back(std::to_string(i));
    return numbers;
}

void ProcessEventsUntil(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        gUi.PumpFor(std::chrono::milliseconds(10));
}

TEST(UiDatagramQueue, KeepsTheOrderOfArrivalInBoundedTurnsOnTheUiThread)
{
    constexpr int kTotal = 20000;
    constexpr std::size_t kTurnLimit = 256;
    TSeen seen;
    TUiDatagramQueue queue(gUi.Fn(), seen.Handler(), kPlenty, kTurnLimit);
    std::thread listener([&] {
        std::mt19937 random(8290);
        for (int sent = 0; sent < kTotal;) {
            const int count = std::min(kTotal - sent, static_cast<int>(random() % 64) + 1);
            queue.Push(Datagrams(sent, count));
            sent += count;
        }
    });
    ProcessEventsUntil([&] { return seen.Count.load() == kTotal; });
    listener.join();
    EXPECT_EQ(seen.All(), Numbers(0, kTotal));
    EXPECT_TRUE(seen.AllOnUiThread);
    for (const auto &turn : seen.Turns) {
        EXPECT_FALSE(turn.empty());
        EXPECT_LE(turn.size(), kTurnLimit);
    }
    EXPECT_EQ(queue.Dropped(), 0u);
    EXPECT_EQ(queue.QueuedBytes(), 0u);
}

// What the absorber takes costs no turn; once something waits, nothing
// overtakes it.
TEST(UiDatagramQueue, AbsorbsOnlyWhatNothingWaitsBefore)
{
    TSeen seen;
    TUiDatagramQueue queue(gUi.Fn(), seen.Handler(), kPlenty, 1024);
    std::vector<std::string> absorbed;   // written under the queue's lock, read after the joins
    const auto evenOnes = [&](const TDatagram &datagram) {
        if (std::stoi(datagram.Data) % 2 != 0)
            return false;
        absorbed.push_back(datagram.Data);
        return true;
    };
    std::thread([&] {
        queue.Push(Datagrams(0, 1), evenOnes);   // taken: no turn
    }).join();
    EXPECT_EQ(gUi.Pending(), 0u);
    std::thread([&] {
        queue.Push(Datagrams(2, 4), evenOnes);   // 2 taken, then 3 queues and 4 and 5 behind it
        queue.Push(Datagrams(6, 1), evenOnes);   // a turn is posted: 6 waits too
    }).join();
    EXPECT_EQ(absorbed, (std::vector<std::string>{"0", "2"}));
    gUi.Pump();
    EXPECT_EQ(seen.All(), Numbers(3, 4));
    EXPECT_EQ(seen.Turns.size(), 1u);
    std::thread([&] { queue.Push(Datagrams(8, 1), evenOnes); }).join();
    EXPECT_EQ(absorbed, (std::vector<std::string>{"0", "2", "8"}));
    EXPECT_EQ(gUi.Pending(), 0u);
}

// What the absorber made of the datagram it declined goes on with it, from
// the listener and on the user-interface thread alike, so that nothing is
// decoded twice; the datagrams behind it go as they came.
TEST(UiDatagramQueue, TheDeclinedDatagramGoesOnAsTheAbsorberLeftIt)
{
    std::vector<std::vector<TDatagram>> turns;
    TUiDatagramQueue queue(
        gUi.Fn(), [&](const std::vector<TDatagram> &turn) { turns.push_back(turn); }, kPlenty, 1024);
    const auto decodeOdd = [](TDatagram &datagram) {
        if (std::stoi(datagram.Data) % 2 == 0)
            return true;
        datagram.Decoded = "decoded " + datagram.Data;
        return false;
    };
    std::thread([&] { queue.Push(Datagrams(0, 3), decodeOdd); }).join();
    gUi.Pump();
    queue.Push(Datagrams(4, 3), decodeOdd);   // on the user-interface thread: handled at once
    ASSERT_EQ(turns.size(), 2u);
    for (const std::vector<TDatagram> &turn : turns) {
        ASSERT_EQ(turn.size(), 2u);
        EXPECT_EQ(turn[0].Decoded, "decoded " + turn[0].Data);
        EXPECT_FALSE(turn[1].Decoded);
    }
    EXPECT_EQ(turns[0][0].Data, "1");
    EXPECT_EQ(turns[1][0].Data, "5");
}

// A call posted after the queued datagrams runs once they are handled, in
// a turn of its own (the turn before it stops short), and learns when the
// oldest datagram still waiting arrived; what came later waits behind it.
TEST(UiDatagramQueue, ACallPostedAfterQueuedRunsBetweenTurnsOnceTheyAreHandled)
{
    TSeen seen;
    TUiDatagramQueue queue(gUi.Fn(), seen.Handler(), kPlenty, 3);
    std::optional<std::size_t> handledBefore;
    std::optional<std::uint32_t> waiting = 7;
    std::thread([&] {
        queue.Push(Datagrams(0, 5), {}, 100);
        queue.PostAfterQueued([&] {
            handledBefore = seen.Count.load();
            waiting = queue.FirstWaitingArrival();
        });
        queue.Push(Datagrams(5, 4), {}, 200);
    }).join();
    gUi.Pump();
    EXPECT_EQ(handledBefore, 5u);
    EXPECT_EQ(waiting, 200u);
    std::vector<std::size_t> sizes;
    for (const auto &turn : seen.Turns)
        sizes.push_back(turn.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 2, 3, 1}));
    EXPECT_EQ(seen.All(), Numbers(0, 9));

    // With nothing queued it runs at the next turn, and nothing waits.
    std::thread([&] {
        queue.PostAfterQueued([&] { waiting = queue.FirstWaitingArrival(); });
    }).join();
    EXPECT_EQ(gUi.Pending(), 1u);
    gUi.Pump();
    EXPECT_EQ(waiting, std::nullopt);
}

// A listener faster than this thread never keeps a posted call from its
// turn, and a call that throws takes nothing else with it.
TEST(UiDatagramQueue, ACallPostedAfterQueuedIsNotHeldUpByWhatKeepsComing)
{
    std::vector<std::string> seen;
    std::unique_ptr<TUiDatagramQueue> queue;
    queue = std::make_unique<TUiDatagramQueue>(
        gUi.Fn(),
        [&](const std::vector<TDatagram> &turn) {
            for (const TDatagram &datagram : turn) {
                seen.push_back(datagram.Data);
                const int next = std::stoi(datagram.Data) + 1;
                if (next < 1000)   // every datagram handled brings another
                    std::thread([&, next] { queue->Push(Datagrams(next, 1)); }).join();
            }
        },
        kPlenty, 1024);
    std::optional<std::size_t> seenBefore;
    std::thread([&] {
        queue->Push(Datagrams(0, 1));
        queue->PostAfterQueued([] { throw std::runtime_error("call failed"); });
        queue->PostAfterQueued([&] { seenBefore = seen.size(); });
    }).join();
    ProcessEventsUntil([&] { return seen.size() == 1000; });
    EXPECT_EQ(seenBefore, 1u);
    EXPECT_EQ(seen, Numbers(0, 1000));
}

// The point of the queue: a user-interface thread that is busy elsewhere
// never holds the listener up.
TEST(UiDatagramQueue, PushNeverWaitsForTheUiThread)
{
    TSeen seen;
    TUiDatagramQueue queue(gUi.Fn(), seen.Handler(), kPlenty, 1024);
    auto pushed = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i)
            queue.Push(Datagrams(i * 100, 100));
    });
    // No events are processed while the pushes go on.
    ASSERT_EQ(pushed.wait_for(kDeadline), std::future_status::ready) << "Push waited";
    pushed.get();
    EXPECT_EQ(seen.Count, 0u);
    EXPECT_GT(queue.QueuedBytes(), 0u);
    ProcessEventsUntil([&] { return seen.Count.load() == 10000; });
    EXPECT_EQ(seen.All(), Numbers(0, 10000));
}

TEST(UiDatagramQueue, DropsWhatExceedsTheByteLimitAndTakesMoreOnceDrained)
{
    TSeen seen;
    // Room for exactly three of these datagrams.
    const std::size_t each = 1 + 8 + 2 * sizeof(std::string);
    TUiDatagramQueue queue(gUi.Fn(), seen.Handler(), 3 * each, 1024);
    const auto pushFromListener = [&](const std::vector<TDatagram> &burst) {
        std::thread listener([&] { queue.Push(burst); });
        listener.join();
    };
    pushFromListener(Datagrams(1, 5));
    EXPECT_EQ(queue.Dropped(), 2u);
    EXPECT_EQ(queue.QueuedBytes(), 3 * each);
    ProcessEventsUntil([&] { return seen.Count.load() == 3; });
    EXPECT_EQ(seen.All(), Numbers(1, 3));
    EXPECT_EQ(queue.QueuedBytes(), 0u);

    pushFromListener(Datagrams(6, 3));
    ProcessEventsUntil([&] { return seen.Count.load() == 6; });
    EXPECT_EQ(seen.All(), (std::vector<std::string>{"1", "2", "3", "6", "7", "8"}));
    EXPECT_EQ(queue.Dropped(), 2u);
}

TEST(UiDatagramQueue, AbandonDropsWhatIsQueuedAndNothingRunsAfterwards)
{
    TSeen seen;
    auto queue = std::make_unique<TUiDatagramQueue>(gUi.Fn(), seen.Handler(), kPlenty, 1024);
    std::thread listener([&] { queue->Push(Datagrams(0, 50)); });
    listener.join();
    bool called = false;
    std::thread([&] { queue->PostAfterQueued([&] { called = true; }); }).join();
    queue->Abandon();
    std::thread([&] { queue->PostAfterQueued([&] { called = true; }); }).join();
    EXPECT_EQ(queue->QueuedBytes(), 0u);
    gUi.Pump();   // the posted turn finds nothing to do
    std::thread late([&] { queue->Push(Datagrams(50, 50)); });
    late.join();
    queue->Push(Datagrams(100, 1));
    gUi.Pump();
    EXPECT_EQ(seen.Count, 0u);
    EXPECT_FALSE(called);

    // A turn still posted when the queue goes is discarded with it.
    auto second = std::make_unique<TUiDatagramQueue>(gUi.Fn(), seen.Handler(), kPlenty, 1024);
    std::thread another([&] { second->Push(Datagrams(0, 5)); });
    another.join();
    second.reset();
    gUi.Pump();
    EXPECT_EQ(seen.Count, 0u);
}

// Called on the user-interface thread (as the tests' fake endpoint does),
// Push handles everything at once, after what was queued before it.
TEST(UiDatagramQueue, OnTheUiThreadEverythingQueuedIsHandledBeforePushReturns)
{
    TSeen seen;
    TUiDatagramQueue queue(gUi.Fn(), seen.Handler(), kPlenty, 2);
    std::thread listener([&] { queue.Push(Datagrams(0, 5)); });
    listener.join();
    queue.Push(Datagrams(5, 3));
    EXPECT_EQ(seen.All(), Numbers(0, 8));
    gUi.Pump();   // the turn posted by the listener
    EXPECT_EQ(seen.All(), Numbers(0, 8));
}

TEST(UiDatagramQueue, AHandlerExceptionEndsOnlyItsTurn)
{
    std::vector<std::string> handled;
    bool thrown = false;
    TUiDatagramQueue queue(
        gUi.Fn(), [&](const std::vector<TDatagram> &turn) {
            if (!thrown) {
                thrown = true;
                throw std::runtime_error("handler failed");
            }
            for (const TDatagram &datagram : turn)
                handled.push_back(datagram.Data);
        },
        kPlenty, 3);
    std::thread listener([&] { queue.Push(Datagrams(0, 9)); });
    listener.join();
    ProcessEventsUntil([&] { return handled.size() == 6; });
    EXPECT_EQ(handled, Numbers(3, 6));
}

// Between two turns other events get their turn (painting, input): an event
// posted after the datagrams is not held back until the queue is empty.
TEST(UiDatagramQueue, OtherEventsRunBetweenTurns)
{
    TSeen seen;
    TUiDatagramQueue queue(gUi.Fn(), seen.Handler(), kPlenty, 10);
    std::thread listener([&] { queue.Push(Datagrams(0, 100)); });
    listener.join();
    std::size_t handledBefore = 0;
    bool ran = false;
    gUi.Post([&] { ran = true; handledBefore = seen.Count; });
    ProcessEventsUntil([&] { return seen.Count.load() == 100 && ran; });
    EXPECT_TRUE(ran);
    EXPECT_LT(handledBefore, 100u);
    EXPECT_EQ(seen.Turns.size(), 10u);
}

} // namespace
} // namespace corvella
