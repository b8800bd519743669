#pragma once

#include "components/ThreadPriority.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace corvella {

class TKelTimer;

// The worker of a TKelTimer. It is created suspended, which here means not
// started: the first Resume starts it with the priority kept until then
// (or, while the interval is infinite, the first change of the interval).
// The wake-up event (an auto-reset flag), the suspension and the end of the
// worker share one mutex, so deciding to suspend and being resumed or told to
// end can never miss each other.
class TTimerThread final
{
public:
    // Waiting this long means waiting without end.
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    explicit TTimerThread(TKelTimer &owner);
    ~TTimerThread();   // stops
    TTimerThread(const TTimerThread &) = delete;
    TTimerThread &operator=(const TTimerThread &) = delete;

    // The worker running the calling code, or null on any other thread.
    static TTimerThread *Current();

    std::uint32_t Interval() const;
    // Stores the interval; true if it differed from the one stored before.
    bool StoreInterval(std::uint32_t value);

    TThreadPriority KeptPriority() const;
    // Kept, and applied by the worker itself when it next wakes (at once if
    // it is not started yet: the start applies it).
    void SetKeptPriority(TThreadPriority priority);
    // What the worker last gave itself; Normal until then.
    TThreadPriority AppliedPriority() const;

    // Writes the owner's enabled and suspend-request flags in one step; a
    // write of true then signals the event and resumes the worker.
    void WriteEnabled(bool value);
    void Signal();
    // Called by the owner's tick on this thread.
    void SuspendIfRequested();
    // Terminate, disable, signal, resume, join; safe in any state.
    void Stop();

    bool Suspended() const;

private:
    void Run();
    bool WaitForWake();   // true: signalled; false: the interval ran out
    void ResumeLocked();
    void StartLocked();
    void ApplyPriority();

    TKelTimer &m_owner;
    std::atomic<std::uint32_t> m_interval{1000};

    mutable std::mutex m_lock;
    std::condition_variable m_wakeCv;     // the event and the resumption
    std::condition_variable m_endedCv;    // the run method has returned
    bool m_signalled = false;
    bool m_started = false;
    bool m_startDeferred = false;   // resumed while the interval is infinite
    bool m_suspended = false;
    bool m_terminated = false;
    bool m_ended = false;
    TThreadPriority m_priority = TThreadPriority::Normal;
    bool m_priorityPending = false;
    TThreadPriority m_applied = TThreadPriority::Normal;
    std::thread m_worker;
};

} // namespace corvella
