#pragma once

#include "qt/Notifier.h"

#include <QHash>
#include <QObject>

#include <atomic>

namespace corvella::qt {

// org.freedesktop.Notifications on the session bus. Every call is
// asynchronous: a slow or missing service never holds up the window, and
// without a session bus or a service nothing is shown and nothing fails.
class TDbusNotifier final : public QObject, public INotifier
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDbusNotifier)

public:
    explicit TDbusNotifier(QObject *parent = nullptr);
    ~TDbusNotifier() override;

    void Show(const QString &key, const QString &summary, const QString &body) override;
    void SetOnClicked(std::function<void()> handler) override;

    // Calls the service answered with an error, or that found no bus.
    int Failures() const { return m_failures.load(); }

private Q_SLOTS:
    void OnActionInvoked(uint id, const QString &action);
    void OnClosed(uint id, uint reason);

private:
    bool m_connected = false;
    QHash<QString, uint> m_open;   // key -> the service's id of its open notification
    std::function<void()> m_onClicked;
    std::atomic<int> m_failures{0};
};

} // namespace corvella::qt
