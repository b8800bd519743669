#include "platform/UiDatagramQueue.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

namespace corvella {

namespace {

// What one queued datagram is counted as: its bytes and a fixed share for
// the strings and the queue slot that hold them.
std::size_t Cost(const TDatagram &datagram)
{
    return datagram.Data.size() + datagram.PeerAddress.size() + 2 * sizeof(std::string);
}

} // namespace

struct TUiDatagramQueue::TShared
{
    THandler Handler;
    std::size_t ByteLimit = 0;
    std::size_t TurnLimit = 0;
    std::thread::id UiThread = std::this_thread::get_id();
    TPostFn PostFn;

    mutable std::mutex Mutex;
    std::deque<TDatagram> Queued;
    std::size_t Bytes = 0;
    std::uint64_t Dropped = 0;
    bool TurnPosted = false;   // a turn is posted or running
    bool Abandoned = false;

    // Under the lock: up to limit datagrams from the front of the queue.
    std::vector<TDatagram> TakeFront(std::size_t limit)
    {
        const std::size_t count = std::min(Queued.size(), limit);
        std::vector<TDatagram> turn;
        turn.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            Bytes -= Cost(Queued.front());
            turn.push_back(std::move(Queued.front()));
            Queued.pop_front();
        }
        return turn;
    }

    // Outside the lock, on the user-interface thread.
    void Handle(const std::vector<TDatagram> &turn) const
    {
        try {
            Handler(turn);
        } catch (...) {
            // ends this turn only
        }
    }
};

TUiDatagramQueue::TUiDatagramQueue(TPostFn post, THandler handler, std::size_t byteLimit,
                                   std::size_t turnLimit)
    : m_shared(std::make_shared<TShared>())
{
    m_shared->PostFn = std::move(post);
    m_shared->Handler = std::move(handler);
    m_shared->ByteLimit = byteLimit;
    m_shared->TurnLimit = std::max<std::size_t>(turnLimit, 1);
}

TUiDatagramQueue::~TUiDatagramQueue()
{
    // Turns still posted find the queue abandoned and do nothing.
    Abandon();
}

void TUiDatagramQueue::Push(const std::vector<TDatagram> &burst, const TAbsorb &absorb,
                            std::optional<std::uint32_t> received)
{
    const std::shared_ptr<TShared> shared = m_shared;
    const bool onUiThread = std::this_thread::get_id() == shared->UiThread;
    {
        std::unique_lock lock(shared->Mutex);
        if (shared->Abandoned)
            return;
        std::size_t first = 0;
        if (absorb && shared->Queued.empty() && !shared->TurnPosted)
            while (first < burst.size() && absorb(burst[first]))
                ++first;
        if (first == burst.size())
            return;
        if (onUiThread && shared->Queued.empty()) {
            // Nothing waits before it: the burst is handled as it stands,
            // without a copy, if the queue could have held it (and unstamped:
            // it is handled at the tick it arrived).
            std::size_t cost = 0;
            for (std::size_t i = first; i < burst.size(); ++i)
                cost += Cost(burst[i]);
            if (cost <= shared->ByteLimit) {
                lock.unlock();
                if (first == 0) {
                    shared->Handle(burst);
                } else {
                    const std::vector<TDatagram> rest(burst.begin() + static_cast<std::ptrdiff_t>(first),
                                                      burst.end());
                    shared->Handle(rest);
                }
                return;
            }
        }
        for (std::size_t i = first; i < burst.size(); ++i) {
            const TDatagram &datagram = burst[i];
            const std::size_t cost = Cost(datagram);
            if (shared->Bytes + cost > shared->ByteLimit) {
                ++shared->Dropped;
                continue;
            }
            shared->Queued.push_back(datagram);
            if (received && !datagram.Received)
                shared->Queued.back().Received = received;
            shared->Bytes += cost;
        }
        if (!onUiThread) {
            if (!shared->TurnPosted && !shared->Queued.empty()) {
                shared->TurnPosted = true;
                Post(shared);
            }
            return;
        }
    }
    // On the user-interface thread: what was queued before comes first.
    HandleAll(shared);
}

void TUiDatagramQueue::HandleQueued()
{
    HandleAll(m_shared);
}

void TUiDatagramQueue::HandleAll(const std::shared_ptr<TShared> &shared)
{
    // What is queued now, and no more: a listener that pushes faster than
    // this thread handles would otherwise keep it here for good. What comes
    // meanwhile has its turn posted by the push that queued it.
    std::size_t left = 0;
    {
        std::lock_guard lock(shared->Mutex);
        left = shared->Queued.size();
    }
    while (left > 0) {
        std::vector<TDatagram> turn;
        {
            std::lock_guard lock(shared->Mutex);
            if (shared->Abandoned || shared->Queued.empty())
                return;
            turn = shared->TakeFront(std::min(left, shared->TurnLimit));
        }
        left -= turn.size();
        shared->Handle(turn);
    }
}

void TUiDatagramQueue::Post(const std::shared_ptr<TShared> &shared)
{
    // Called under the lock, so Abandon cannot slip in between the check
    // and the post.
    shared->PostFn([shared] { Turn(shared); });
}

void TUiDatagramQueue::Turn(const std::shared_ptr<TShared> &shared)
{
    std::vector<TDatagram> turn;
    {
        std::lock_guard lock(shared->Mutex);
        if (shared->Abandoned)
            return;
        turn = shared->TakeFront(shared->TurnLimit);
    }
    if (!turn.empty())
        shared->Handle(turn);
    // The flag stays set while the turn runs: a push in the meantime finds
    // it set and relies on this check to post the next turn.
    std::lock_guard lock(shared->Mutex);
    if (shared->Abandoned)
        return;
    if (shared->Queued.empty())
        shared->TurnPosted = false;
    else
        Post(shared);
}

void TUiDatagramQueue::Abandon()
{
    std::lock_guard lock(m_shared->Mutex);
    m_shared->Abandoned = true;
    m_shared->Queued.clear();
    m_shared->Bytes = 0;
}

std::uint64_t TUiDatagramQueue::Dropped() const
{
    std::lock_guard lock(m_shared->Mutex);
    return m_shared->Dropped;
}

std::size_t TUiDatagramQueue::QueuedBytes() const
{
    std::lock_guard lock(m_shared->Mutex);
    return m_shared->Bytes;
}

} // namespace corvella
