#include "components/TimerThread.h"

#include "components/KelTimer.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace corvella {

namespace {

thread_local TTimerThread *tCurrent = nullptr;

} // namespace

TTimerThread::TTimerThread(TKelTimer &owner)
    : m_owner(owner)
{
}

TTimerThread::~TTimerThread()
{
    Stop();
}

TTimerThread *TTimerThread::Current()
{
    return tCurrent;
}

std::uint32_t TTimerThread::Interval() const
{
    return m_interval;
}

bool TTimerThread::StoreInterval(std::uint32_t value)
{
    return m_interval.exchange(value) != value;
}

TThreadPriority TTimerThread::KeptPriority() const
{
    const std::lock_guard lock(m_lock);
    return m_priority;
}

void TTimerThread::SetKeptPriority(TThreadPriority priority)
{
    const std::lock_guard lock(m_lock);
    m_priority = priority;
    // A thread's priority only matters once it runs, so a waiting worker
    // takes it when it wakes; "Inherit" changes a running thread not at all.
    m_priorityPending = priority != TThreadPriority::Inherit;
}

TThreadPriority TTimerThread::AppliedPriority() const
{
    const std::lock_guard lock(m_lock);
    return m_applied;
}

void TTimerThread::WriteEnabled(bool value)
{
    const std::lock_guard lock(m_lock);
    m_owner.m_enabled = value;
    m_owner.m_suspendRequest = !value;
    if (!value)
        return;
    m_signalled = true;
    ResumeLocked();
    m_wakeCv.notify_all();
}

void TTimerThread::Signal()
{
    const std::lock_guard lock(m_lock);
    m_signalled = true;
    if (m_startDeferred && m_interval != kInfinite && !m_terminated)
        StartLocked();
    m_wakeCv.notify_all();
}

void TTimerThread::ResumeLocked()
{
    if (m_terminated)
        return;
    if (!m_started) {
        // A worker that could only wait without end would do nothing until
        // the interval changes, and that change signals: it starts then.
        if (m_interval == kInfinite)
            m_startDeferred = true;
        else
            StartLocked();
    }
    m_suspended = false;
}

void TTimerThread::StartLocked()
{
    // The start applies the kept priority, Inherit included (nothing).
    m_priorityPending = true;
    try {
        m_worker = std::thread([this] { Run(); });
    } catch (const std::system_error &) {
        throw EComponentError("cannot start the timer thread");
    }
    m_started = true;
    m_startDeferred = false;
}

void TTimerThread::SuspendIfRequested()
{
    std::unique_lock lock(m_lock);
    // Decided under the lock that WriteEnabled and Stop take: a write of true
    // or a stop either comes before (and is seen here) or finds m_suspended.
    if (!m_owner.m_suspendRequest || m_owner.m_destroying || m_terminated)
        return;
    m_suspended = true;
    m_wakeCv.wait(lock, [this] { return !m_suspended; });
}

void TTimerThread::Stop()
{
    std::unique_lock lock(m_lock);
    m_terminated = true;
    m_owner.m_enabled = false;
    m_signalled = true;
    m_suspended = false;
    m_wakeCv.notify_all();
    if (!m_started || !m_worker.joinable())
        return;
    // Joined through our own lock first, so that ThreadSanitizer sees every
    // access of the worker happen before the timer is freed.
    m_endedCv.wait(lock, [this] { return m_ended; });
    lock.unlock();
    m_worker.join();
}

bool TTimerThread::Suspended() const
{
    const std::lock_guard lock(m_lock);
    return m_suspended;
}

void TTimerThread::ApplyPriority()
{
    TThreadPriority priority = TThreadPriority::Normal;
    {
        const std::lock_guard lock(m_lock);
        if (!m_priorityPending)
            return;
        m_priorityPending = false;
        priority = m_priority;
    }
    if (priority == TThreadPriority::Inherit || !SetCurrentThreadPriority(priority))
        return;
    const std::lock_guard lock(m_lock);
    m_applied = priority;
}

bool TTimerThread::WaitForWake()
{
    const std::uint32_t interval = m_interval;
    std::unique_lock lock(m_lock);
    const auto signalled = [this] { return m_signalled; };
    if (interval == kInfinite)
        m_wakeCv.wait(lock, signalled);
    else
        m_wakeCv.wait_for(lock, std::chrono::milliseconds(interval), signalled);
    return std::exchange(m_signalled, false);
}

void TTimerThread::Run()
{
    tCurrent = this;
    ApplyPriority();
    bool terminated = false;
    while (!terminated) {
        const bool signalled = WaitForWake();
        ApplyPriority();
        if (!signalled)
            m_owner.Tick();
        const std::lock_guard lock(m_lock);
        terminated = m_terminated;
    }
    const std::lock_guard lock(m_lock);
    m_ended = true;
    m_endedCv.notify_all();
}

} // namespace corvella
