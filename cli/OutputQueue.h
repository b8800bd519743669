#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace corvella {

// Output written by a thread of its own through a bounded buffer, so that
// an output that does not move (a pipe nobody reads, a terminal paused with
// Ctrl+S) never holds up the thread that pushes: the user-interface thread,
// which presence and the stop signals need. Lines that find the buffer full
// are counted, and once the output moves again one line says how many were
// lost, where they would have been.
class TOutputQueue final
{
public:
    // Writes all of chunk, blocking as long as the output does: 0, or the
    // errno of the failure. Writer thread.
    using TWrite = std::function<int(const std::string &chunk)>;
    // The line (line end included) that tells of count lost lines. Writer thread.
    using TLossLine = std::function<std::string(std::uint64_t count)>;
    // Once, after a write failed; nothing is written after it. Writer thread.
    using TFailed = std::function<void(int error)>;

    // The functions may be called after this object is gone (see Close).
    TOutputQueue(std::size_t byteLimit, TWrite write, TLossLine lossLine, TFailed failed);
    ~TOutputQueue();   // Close with no time to drain
    TOutputQueue(const TOutputQueue &) = delete;
    TOutputQueue &operator=(const TOutputQueue &) = delete;

    // Any thread; never waits for the output. Queues line (with its line
    // end), or counts it lost when the bytes not yet written would pass the
    // limit. False once a write has failed.
    bool Push(std::string line);

    // Gives the writer up to drainLimit to write what is queued, then stops
    // it; a writer still blocked in a write is left to the process's end
    // (only the functions and the queue's shared state are left with it).
    // Idempotent; Push queues nothing afterwards.
    void Close(std::chrono::milliseconds drainLimit);

    int Error() const;   // 0, or the errno of the write that failed
    std::uint64_t Lost() const;   // lines counted lost so far

private:
    struct TShared;
    static void Write(const std::shared_ptr<TShared> &shared);

    std::shared_ptr<TShared> m_shared;
    std::thread m_writer;
};

} // namespace corvella
