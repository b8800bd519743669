#pragma once

#include "platform/Post.h"
#include "platform/UdpEndpoint.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvella {

// Carries received datagrams from the listener thread to the user-interface
// thread without making the listener wait. While the user-interface thread
// is busy (a repaint, a dialog, a long burst) the listener keeps emptying
// the socket into this queue; a listener that waited instead would leave
// the kernel's small receive buffer to overflow within milliseconds under
// load. The user-interface thread takes the datagrams in turns, in order of
// arrival, one posted turn at a time. Synchronisation is std:: only.
class TUiDatagramQueue final
{
public:
    // Called on the user-interface thread with one turn's datagrams, in
    // order; an exception it throws ends that turn only.
    using THandler = std::function<void(const std::vector<TDatagram> &turn)>;
    // Offered a datagram that nothing waits before (nothing queued, no turn
    // posted or running), under the queue's lock; true if it has dealt with
    // the datagram in full, which then never reaches the user-interface
    // thread. It must not call into the queue. It gets a copy, which goes
    // on to the queue as it leaves it (Decoded filled, for example) when it
    // returns false.
    using TAbsorb = std::function<bool(TDatagram &datagram)>;

    // Construct on the user-interface thread; post runs a turn there.
    // byteLimit bounds what may be queued (payloads and addresses);
    // turnLimit bounds one turn, so that painting and input get their
    // share between turns.
    TUiDatagramQueue(TPostFn post, THandler handler, std::size_t byteLimit, std::size_t turnLimit);
    ~TUiDatagramQueue();   // abandons
    TUiDatagramQueue(const TUiDatagramQueue &) = delete;
    TUiDatagramQueue &operator=(const TUiDatagramQueue &) = delete;

    // Any thread; never waits for the user-interface thread. After Abandon
    // it does nothing. absorb, if given, is offered the burst's datagrams
    // from the front for as long as it takes them and nothing waits before
    // them: what it takes costs no turn and no wake-up, and order is kept.
    // On the user-interface thread the rest is handled before this returns;
    // elsewhere it is queued under the byte limit (what does not fit is
    // dropped and counted, as the kernel drops what its buffer cannot
    // hold) and a turn is posted. received, if given, stamps every queued
    // datagram that has no tick of its own. True when absorb took the
    // whole burst. The full contract, step by step, is at its definition.
    bool Push(const std::vector<TDatagram> &burst, const TAbsorb &absorb = {},
              std::optional<std::uint32_t> received = {});

    // Any thread; never waits. call runs on the user-interface thread once
    // every datagram queued now has been handled, in a turn of its own, so
    // that input and painting keep their share of a long backlog before it.
    // What is queued later may wait behind it (see FirstWaitingArrival).
    // After Abandon the call is dropped, never run.
    void PostAfterQueued(std::function<void()> call);

    // The arrival tick of the oldest datagram still queued, if it has one:
    // everything that arrived before it has been handled.
    std::optional<std::uint32_t> FirstWaitingArrival() const;

    // User-interface thread only: drops what is queued and refuses further
    // datagrams; the handler is not called again after this returns (a
    // turn that is running, Abandon called from inside it, finishes first).
    void Abandon();

    std::uint64_t Dropped() const;
    std::size_t QueuedBytes() const;

private:
    struct TShared;
    struct TRest;
    static void HandleNow(const std::shared_ptr<TShared> &shared, const TRest &rest);
    static void PostUnlessPosted(const std::shared_ptr<TShared> &shared);
    static void Turn(const std::shared_ptr<TShared> &shared);
    static std::size_t Step(const std::shared_ptr<TShared> &shared, std::size_t limit);
    static void Post(const std::shared_ptr<TShared> &shared);
    static void HandleAll(const std::shared_ptr<TShared> &shared);

    std::shared_ptr<TShared> m_shared;
};

} // namespace corvella
