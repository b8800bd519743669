#include "components/KelTimer.h"

#include "components/Faults.h"
#include "components/TimerThread.h"

#include <utility>

namespace corvella {

TKelTimer::TKelTimer()
    : m_thread(std::make_unique<TTimerThread>(*this))
{
}

TKelTimer::~TKelTimer()
{
    m_destroying = true;
    m_thread->Stop();
}

std::string TKelTimer::Version() const
{
    return "1.2";
}

void TKelTimer::SetVersion(const std::string & /*value*/)
{
    // A layout may store another version; the component's own stays.
}

bool TKelTimer::Enabled() const
{
    return m_enabled;
}

void TKelTimer::SetEnabled(bool value)
{
    m_thread->WriteEnabled(value);
}

std::uint32_t TKelTimer::Interval() const
{
    return m_thread->Interval();
}

void TKelTimer::SetInterval(std::uint32_t value)
{
    if (value == 0)
        throw EComponentError("value must be greater than zero");
    if (m_thread->StoreInterval(value) && m_enabled)
        m_thread->Signal();
}

TKelTimer::TNotifyEvent TKelTimer::OnTimer() const
{
    const std::lock_guard lock(m_handlerLock);
    return m_onTimer;
}

void TKelTimer::SetOnTimer(TNotifyEvent handler)
{
    {
        const std::lock_guard lock(m_handlerLock);
        std::swap(m_onTimer, handler);
    }
    // The old handler is released here, outside the lock.
}

TThreadPriority TKelTimer::ThreadPriority() const
{
    return m_thread->KeptPriority();
}

void TKelTimer::SetThreadPriority(TThreadPriority priority)
{
    m_thread->SetKeptPriority(priority);
}

void TKelTimer::Tick()
{
    if (!m_enabled || m_destroying)
        return;
    const TNotifyEvent handler = OnTimer();
    if (!handler)
        return;
    try {
        handler(this);
    } catch (...) {
        // A failing handler must neither end the worker nor stop the timer.
        NoteCurrentFault(TFaultSite::TimerHandler);
    }
    m_thread->SuspendIfRequested();
}

} // namespace corvella
