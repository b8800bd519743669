#pragma once

#include <QIcon>
#include <QString>

#include <functional>

class QMenu;

namespace corvella::qt {

// The notification-area icon.
class ITrayIcon
{
public:
    virtual ~ITrayIcon() = default;
    virtual void SetIcon(const QIcon &icon) = 0;
    virtual void SetHint(const QString &hint) = 0;
    virtual QString Hint() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool Visible() const = 0;
    virtual void SetPopupMenu(QMenu *menu) = 0;
    virtual void SetOnDblClick(std::function<void()> handler) = 0;
    // When on, minimizing hides the window and leaves only the tray icon.
    virtual void SetMinimizeToTray(bool value) = 0;
    virtual bool MinimizeToTray() const = 0;
    // False where the desktop has no notification area: then minimizing
    // must never hide the window, or the user could not get it back.
    virtual bool IsAvailable() const = 0;
    // Called on the user-interface thread when a notification area comes or
    // goes (the same answer may come again), with whether one is there
    // now: a panel can crash or restart.
    virtual void SetOnAvailability(std::function<void(bool)> handler) = 0;
};

} // namespace corvella::qt
