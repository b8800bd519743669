/*
 * Takes lines from callers and writes them on a thread of its own, so that a blocked output does
 * not hold up Push. The queue, its counters and its flags sit in one shared block under one mutex;
 * the writer takes all that is queued, joins it into a chunk and writes it unlocked. Close lets
 * the queue drain for a limited time.
 */
#include "cli/OutputQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace corvella {

namespace {

struct TItem
{
    std::string Line;
    std::uint64_t Lost = 0;   // not 0: the place of that many lost lines
};

} // namespace

struct TOutputQueue::TShared
{
    TShared(std::size_t limit, TWrite write, TLossLine lossLine, TFailed failed)
        : Limit(limit), WriteChunk(std::move(write)), LossLine(std::move(lossLine)),
          Failed(std::move(failed))
    {
    }

    const std::size_t Limit;
    const TWrite WriteChunk;
    const TLossLine LossLine;
    const TFailed Failed;

    mutable std::mutex Mutex;
    std::condition_variable Wake;   // the writer: something queued, or closing
    std::condition_variable Idle;   // Close: the writer has ended
    std::deque<TItem> Queue;
    std::size_t Bytes = 0;          // queued or being written
    std::uint64_t Lost = 0;
    int Error = 0;
    bool Closing = false;
    bool Writing = false;           // in WriteChunk, where it may block
    bool Ended = false;
};

TOutputQueue::TOutputQueue(std::size_t byteLimit, TWrite write, TLossLine lossLine, TFailed failed)
    : m_shared(std::make_shared<TShared>(byteLimit, std::move(write), std::move(lossLine),
                                         std::move(failed)))
{
    // The thread holds its own reference to the shared block, not this, so a detached writer can
    // outlive the queue object.
    m_writer = std::thread([shared = m_shared] { Write(shared); });
}

TOutputQueue::~TOutputQueue()
{
    Close(std::chrono::milliseconds(0));
}

bool TOutputQueue::Push(std::string line)
{
    TShared &shared = *m_shared;
    {
        const std::lock_guard lock(shared.Mutex);
        if (shared.Error != 0)
            return false;
        if (shared.Closing)
            return true;
        // Bytes also counts the batch being written. With a limit of 10 and 8 in use, a line of 3
        // is lost, yet a later line of 2 still fits.
        if (shared.Bytes + line.size() > shared.Limit) {
            ++shared.Lost;
            // Losses in a row share one item, which marks their place among the lines. The writer
            // was already woken for it.
            if (!shared.Queue.empty() && shared.Queue.back().Lost != 0) {
                ++shared.Queue.back().Lost;
                return true;
            }
            shared.Queue.push_back({{}, 1});
        } else {
            shared.Bytes += line.size();
            shared.Queue.push_back({std::move(line), 0});
        }
    }
    shared.Wake.notify_one();
    return true;
}

void TOutputQueue::Write(const std::shared_ptr<TShared> &shared)
{
    std::unique_lock lock(shared->Mutex);
    for (;;) {
        shared->Wake.wait(lock, [&] { return !shared->Queue.empty() || shared->Closing; });
        // An empty queue here means closing, so lines still queued at Close are written first.
        if (shared->Queue.empty())
            break;
        std::deque<TItem> batch;
        batch.swap(shared->Queue);
        shared->Writing = true;
        lock.unlock();
        // The loss lines are made when they are written: the moment the
        // output moved again.
        std::string chunk;
        std::size_t bytes = 0;
        for (const TItem &item : batch) {
            chunk += item.Lost != 0 ? shared->LossLine(item.Lost) : item.Line;
            // Counts what Push added; the text of a loss line was not in Bytes.
            bytes += item.Line.size();
        }
        const int error = shared->WriteChunk(chunk);
        lock.lock();
        shared->Writing = false;
        shared->Bytes -= bytes;
        if (error != 0) {
            shared->Error = error;
            shared->Queue.clear();
            // Unlocked, so that the callback may call Push or Error without a deadlock.
            lock.unlock();
            shared->Failed(error);
            lock.lock();
            break;
        }
    }
    shared->Ended = true;
    shared->Idle.notify_all();
}

void TOutputQueue::Close(std::chrono::milliseconds drainLimit)
{
    if (!m_writer.joinable())
        return;
    bool blocked = false;
    {
        std::unique_lock lock(m_shared->Mutex);
        m_shared->Closing = true;
        m_shared->Wake.notify_one();
        if (!m_shared->Idle.wait_for(lock, drainLimit, [&] { return m_shared->Ended; })) {
            // What is left goes unwritten; a writer between writes ends at once.
            m_shared->Queue.clear();
            // A write in progress may block for good, and joining it would hang, so that thread is
            // detached. Otherwise the writer finds the queue empty and ends.
            blocked = m_shared->Writing;
        }
    }
    if (blocked)
        m_writer.detach();
    else
        m_writer.join();
}

int TOutputQueue::Error() const
{
    const std::lock_guard lock(m_shared->Mutex);
    return m_shared->Error;
}

std::uint64_t TOutputQueue::Lost() const
{
    const std::lock_guard lock(m_shared->Mutex);
    return m_shared->Lost;
}

} // namespace corvella
