#pragma once

#include "qt/TrayIcon.h"

#include <memory>

class QSystemTrayIcon;
class QTimer;

namespace corvella {

// The notification-area icon over QSystemTrayIcon. MinimizeToTray is a
// flag that the window reads when it is minimized. Whether a notification
// area is there is looked at once a second: the toolkit tells no one but
// its own icon when one comes or goes.
class TQtTrayIcon final : public ITrayIcon
{
public:
    TQtTrayIcon();
    ~TQtTrayIcon() override;
    TQtTrayIcon(const TQtTrayIcon &) = delete;
    TQtTrayIcon &operator=(const TQtTrayIcon &) = delete;

    void SetIcon(const QIcon &icon) override;
    void SetHint(const QString &hint) override;
    QString Hint() const override;
    void SetVisible(bool visible) override;
    bool Visible() const override;
    void SetPopupMenu(QMenu *menu) override;
    void SetOnDblClick(std::function<void()> handler) override;
    void SetMinimizeToTray(bool value) override;
    bool MinimizeToTray() const override;
    bool IsAvailable() const override;
    void SetOnAvailability(std::function<void(bool)> handler) override;

private:
    void WatchAvailability();

    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QTimer> m_watch;
    std::function<void()> m_onDblClick;
    std::function<void(bool)> m_onAvailability;
    bool m_visible = false;
    bool m_minimizeToTray = false;
};

} // namespace corvella
