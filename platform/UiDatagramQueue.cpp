#include "platform/UiDatagramQueue.h"

#include "components/Faults.h"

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

// A burst less the datagrams absorbed from its front; the first of the
// others as absorb left it, if it was offered.
struct TUiDatagramQueue::TRest
{
    const std::vector<TDatagram> &Burst;
    std::size_t First = 0;
    std::optional<TDatagram> Declined;   // stands for Burst[First]

    const TDatagram &At(std::size_t i) const
    {
        return i == First && Declined ? *Declined : Burst[i];
    }
};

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
    // Calls waiting for the datagrams before them: each runs once Taken
    // has reached its position.
    struct TMarker
    {
        std::uint64_t Position = 0;
        std::function<void()> Call;
    };
    std::deque<TMarker> Markers;
    std::uint64_t Taken = 0;   // datagrams taken from the queue so far

    // Under the lock: up to limit datagrams from the front of the queue,
    // and never past the next call's position.
    std::vector<TDatagram> TakeFront(std::size_t limit)
    {
        std::size_t count = std::min(Queued.size(), limit);
        if (!Markers.empty())
            count = std::min<std::uint64_t>(count, Markers.front().Position - Taken);
        std::vector<TDatagram> turn;
        turn.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            Bytes -= Cost(Queued.front());
            turn.push_back(std::move(Queued.front()));
            Queued.pop_front();
        }
        Taken += count;
        return turn;
    }

    // Under the lock: the calls whose datagrams have all been taken.
    std::vector<std::function<void()>> TakeDueCalls()
    {
        std::vector<std::function<void()>> due;
        while (!Markers.empty() && Markers.front().Position <= Taken) {
            due.push_back(std::move(Markers.front().Call));
            Markers.pop_front();
        }
        return due;
    }

    // Under the lock: absorb takes datagrams from the front of rest for as
    // long as it will.
    void AbsorbLeading(TRest &rest, const TAbsorb &absorb)
    {
        TDatagram offered;
        for (; rest.First < rest.Burst.size(); ++rest.First) {
            offered = rest.Burst[rest.First];
            if (!absorb(offered)) {
                rest.Declined = std::move(offered);
                return;
            }
        }
    }

    // Under the lock: whether the queue could have held rest.
    bool Fits(const TRest &rest) const
    {
        std::size_t cost = 0;
        for (std::size_t i = rest.First; i < rest.Burst.size(); ++i)
            cost += Cost(rest.Burst[i]);
        return cost <= ByteLimit;
    }

    // Under the lock: queues what fits of rest, the others dropped and counted.
    void QueueRest(const TRest &rest, std::optional<std::uint32_t> received)
    {
        for (std::size_t i = rest.First; i < rest.Burst.size(); ++i) {
            const TDatagram &datagram = rest.At(i);
            const std::size_t cost = Cost(datagram);
            if (Bytes + cost > ByteLimit) {
                ++Dropped;
                continue;
            }
            Queued.push_back(datagram);
            if (received && !datagram.Received)
                Queued.back().Received = received;
            Bytes += cost;
        }
    }

    // Outside the lock, on the user-interface thread.
    void Handle(const std::vector<TDatagram> &turn) const
    {
        try {
            Handler(turn);
        } catch (...) {
            // ends this turn only
            NoteCurrentFault(TFaultSite::QueueTurn);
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

// Push's contract, in the order it applies:
// 1. Abandoned: nothing happens.
// 2. Absorb (any thread, under the lock): while nothing is queued and no turn
//    is posted or running, absorb is offered the burst's datagrams from the
//    front, a copy each; what it takes is done. The one it declines goes on
//    as absorb left it.
// 3. Handle at once (the user-interface thread, nothing queued, the rest
//    within the byte limit): the rest is handled before Push returns,
//    outside the lock, unstamped.
// 4. Otherwise queue (under the lock): what fits under the byte limit is
//    queued, stamped with received where it has no tick; the rest is
//    dropped and counted. From another thread a turn is posted unless one
//    is; on the user-interface thread everything queued is handled before
//    Push returns.
bool TUiDatagramQueue::Push(const std::vector<TDatagram> &burst, const TAbsorb &absorb,
                            std::optional<std::uint32_t> received)
{
    const std::shared_ptr<TShared> shared = m_shared;
    const bool onUiThread = std::this_thread::get_id() == shared->UiThread;
    TRest rest{burst, 0, std::nullopt};
    bool handleNow = false;
    {
        const std::lock_guard lock(shared->Mutex);
        if (shared->Abandoned)
            return false;
        if (absorb && shared->Queued.empty() && !shared->TurnPosted)
            shared->AbsorbLeading(rest, absorb);
        if (rest.First == burst.size())
            return true;
        handleNow = onUiThread && shared->Queued.empty() && shared->Fits(rest);
        if (!handleNow) {
            shared->QueueRest(rest, received);
            if (!onUiThread) {
                PostUnlessPosted(shared);
                return false;
            }
        }
    }
    if (handleNow)
        HandleNow(shared, rest);
    else
        HandleAll(shared);   // what was queued before comes first
    return false;
}

void TUiDatagramQueue::HandleNow(const std::shared_ptr<TShared> &shared, const TRest &rest)
{
    // Nothing waits before it: the burst is handled as it stands, without
    // a copy where nothing was taken from it or changed in it.
    if (rest.First == 0 && !rest.Declined) {
        shared->Handle(rest.Burst);
        return;
    }
    std::vector<TDatagram> turn;
    turn.reserve(rest.Burst.size() - rest.First);
    for (std::size_t i = rest.First; i < rest.Burst.size(); ++i)
        turn.push_back(rest.At(i));
    shared->Handle(turn);
}

void TUiDatagramQueue::PostUnlessPosted(const std::shared_ptr<TShared> &shared)
{
    // Under the lock, as Post.
    if (!shared->TurnPosted && !shared->Queued.empty()) {
        shared->TurnPosted = true;
        Post(shared);
    }
}

void TUiDatagramQueue::PostAfterQueued(std::function<void()> call)
{
    const std::shared_ptr<TShared> shared = m_shared;
    std::lock_guard lock(shared->Mutex);
    if (shared->Abandoned)
        return;
    shared->Markers.push_back({shared->Taken + shared->Queued.size(), std::move(call)});
    if (!shared->TurnPosted) {
        shared->TurnPosted = true;
        Post(shared);
    }
}

std::optional<std::uint32_t> TUiDatagramQueue::FirstWaitingArrival() const
{
    std::lock_guard lock(m_shared->Mutex);
    if (m_shared->Queued.empty())
        return std::nullopt;
    return m_shared->Queued.front().Received;
}

std::size_t TUiDatagramQueue::Step(const std::shared_ptr<TShared> &shared, std::size_t limit)
{
    // One turn's work: the calls that are due, or else the next datagrams.
    std::vector<std::function<void()>> due;
    std::vector<TDatagram> turn;
    {
        std::lock_guard lock(shared->Mutex);
        if (shared->Abandoned)
            return 0;
        due = shared->TakeDueCalls();
        if (due.empty())
            turn = shared->TakeFront(limit);
    }
    for (const std::function<void()> &call : due) {
        {
            // A call before it may have abandoned the queue.
            std::lock_guard lock(shared->Mutex);
            if (shared->Abandoned)
                return 0;
        }
        try {
            call();
        } catch (...) {
            // ends this call only
            NoteCurrentFault(TFaultSite::QueueCall);
        }
    }
    if (!turn.empty())
        shared->Handle(turn);
    return turn.size();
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
        {
            std::lock_guard lock(shared->Mutex);
            if (shared->Abandoned || shared->Queued.empty())
                return;
        }
        left -= std::min(left, Step(shared, std::min(left, shared->TurnLimit)));
    }
    Step(shared, 0);   // the calls that waited for the last of them
}

void TUiDatagramQueue::Post(const std::shared_ptr<TShared> &shared)
{
    // Called under the lock, so Abandon cannot slip in between the check
    // and the post.
    shared->PostFn([shared] { Turn(shared); });
}

void TUiDatagramQueue::Turn(const std::shared_ptr<TShared> &shared)
{
    Step(shared, shared->TurnLimit);
    // The flag stays set while the turn runs: a push in the meantime finds
    // it set and relies on this check to post the next turn.
    std::lock_guard lock(shared->Mutex);
    if (shared->Abandoned)
        return;
    if (shared->Queued.empty() && shared->Markers.empty())
        shared->TurnPosted = false;
    else
        Post(shared);
}

void TUiDatagramQueue::Abandon()
{
    std::lock_guard lock(m_shared->Mutex);
    m_shared->Abandoned = true;
    m_shared->Queued.clear();
    m_shared->Markers.clear();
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
