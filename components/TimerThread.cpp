#include "components/TimerThread.h"

#include "components/KelTimer.h"

#include <chrono>
#include <utility>

namespace corvella {

TTimerThread::TTimerThread(TKelTimer &owner)
    : m_owner(owner)
{
    setObjectName(QStringLiteral("TTimerThread"));
}

TTimerThread::~TTimerThread() = default;

std::uint32_t TTimerThread::Interval() const
{
    return m_interval;
}

bool TTimerThread::StoreInterval(std::uint32_t value)
{
    return m_interval.exchange(value) != value;
}

QThread::Priority TTimerThread::KeptPriority() const
{
    const std::lock_guard lock(m_lock);
    return m_priority;
}

void TTimerThread::SetKeptPriority(QThread::Priority priority)
{
    const std::lock_guard lock(m_lock);
    m_priority = priority;
    // QThread::setPriority does nothing on a thread that is not running, and
    // rejects InheritPriority; the kept value is applied by the first start.
    if (m_started && !m_ended && priority != QThread::InheritPriority)
        setPriority(priority);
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
    m_wakeCv.notify_all();
}

void TTimerThread::ResumeLocked()
{
    if (m_terminated)
        return;
    if (!m_started) {
        start(m_priority);
        // The worker cannot have ended yet: it needs this lock to see a stop.
        if (!isRunning())
            throw EComponentError("cannot start the timer thread");
        m_started = true;
    }
    m_suspended = false;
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
    if (!m_started)
        return;
    // Joined through our own lock first, so that ThreadSanitizer sees every
    // access of the worker happen before the timer is freed; QThread::wait
    // then lets Qt finish its part of the thread.
    m_endedCv.wait(lock, [this] { return m_ended; });
    lock.unlock();
    wait();
}

bool TTimerThread::Suspended() const
{
    const std::lock_guard lock(m_lock);
    return m_suspended;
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

void TTimerThread::run()
{
    bool terminated = false;
    while (!terminated) {
        if (!WaitForWake())
            m_owner.Tick();
        const std::lock_guard lock(m_lock);
        terminated = m_terminated;
    }
    const std::lock_guard lock(m_lock);
    m_ended = true;
    m_endedCv.notify_all();
}

} // namespace corvella
