#pragma once

#include "qt/TrayIcon.h"

#include <memory>

class QSystemTrayIcon;
class QTimer;

namespace corvella::qt {

// The notification-area icon over QSystemTrayIcon. MinimizeToTray is a
// flag that the window reads when it is minimized. The toolkit tells no one
// but its own icon when a notification area comes or goes: on X11 the icon
// follows the area's own events (see TX11TrayWatch), and elsewhere, where
// there are none to follow, it looks once a second.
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
    class TX11TrayWatch;
    void WatchAvailability();
    void ReportAvailability(bool available);

    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<TX11TrayWatch> m_x11Watch;
    std::unique_ptr<QTimer> m_watch;   // only where there is no X11 to follow
    std::function<void()> m_onDblClick;
    std::function<void(bool)> m_onAvailability;
    bool m_visible = false;
    bool m_minimizeToTray = false;
};

} // namespace corvella::qt
