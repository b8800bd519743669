#pragma once

#include "qt/TrayIcon.h"

#include <memory>

class QSystemTrayIcon;

namespace corvella::qt {

// The notification-area icon over QSystemTrayIcon. MinimizeToTray is a
// flag that the window reads when it is minimized.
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

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::function<void()> m_onDblClick;
    bool m_minimizeToTray = false;
};

} // namespace corvella::qt
