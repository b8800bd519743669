#pragma once

#include "components/ThreadPriority.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace corvella {

class TKelTimer;

// Raised by component property writers.
class EComponentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TTimerThread;

// A periodic timer driven by its own worker thread, not by an event loop.
// OnTimer runs on the worker thread.
class TKelTimer final
{
public:
    using TNotifyEvent = std::function<void(TKelTimer *sender)>;

    TKelTimer();
    ~TKelTimer();
    TKelTimer(const TKelTimer &) = delete;
    TKelTimer &operator=(const TKelTimer &) = delete;

    std::string Version() const;
    void SetVersion(const std::string &value);   // ignored: the version stays "1.2"

    bool Enabled() const;
    void SetEnabled(bool value);

    std::uint32_t Interval() const;
    void SetInterval(std::uint32_t value);   // throws EComponentError for 0

    TNotifyEvent OnTimer() const;
    void SetOnTimer(TNotifyEvent handler);

    TThreadPriority ThreadPriority() const;
    void SetThreadPriority(TThreadPriority priority);

private:
    friend class TTimerThread;
    void Tick();

    // Written by whichever thread sets Enabled, read by the worker. Both flags
    // are written together under the worker's lock (TTimerThread::WriteEnabled),
    // so that concurrent writes cannot leave them disagreeing.
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_suspendRequest{false};
    std::atomic<bool> m_destroying{false};

    // The handler is copied out under the lock and called outside it, so a
    // handler may reassign OnTimer without deadlocking.
    mutable std::mutex m_handlerLock;
    TNotifyEvent m_onTimer;

    std::unique_ptr<TTimerThread> m_thread;   // created last, joined first
};

} // namespace corvella
