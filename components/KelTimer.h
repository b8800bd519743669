#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace corvella {

class TKelTimer;

// Raised by component property writers.
class EComponentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TTimerThread;

// A periodic timer driven by its own worker thread, not by the event loop.
// OnTimer runs on the worker thread.
class TKelTimer final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Version READ Version WRITE SetVersion)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(quint32 Interval READ Interval WRITE SetInterval)
    Q_PROPERTY(QThread::Priority ThreadPriority READ ThreadPriority WRITE SetThreadPriority)
    Q_DISABLE_COPY_MOVE(TKelTimer)

public:
    using TNotifyEvent = std::function<void(TKelTimer *sender)>;

    explicit TKelTimer(QObject *parent = nullptr);
    ~TKelTimer() override;

    QString Version() const;
    void SetVersion(const QString &value);   // ignored: the version stays "1.2"

    bool Enabled() const;
    void SetEnabled(bool value);

    std::uint32_t Interval() const;
    void SetInterval(std::uint32_t value);   // throws EComponentError for 0

    TNotifyEvent OnTimer() const;
    void SetOnTimer(TNotifyEvent handler);

    QThread::Priority ThreadPriority() const;
    void SetThreadPriority(QThread::Priority priority);

private:
    friend class TTimerThread;
    void Tick();

    const QString m_version = QStringLiteral("1.2");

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
