/*
 * Wraps one QSystemTrayIcon: appearance, visibility and menu calls go straight to it, while the
 * click handler and the minimize flag are kept here. The activation slot looks up the stored
 * handler each time it runs, so the handler can be replaced or emptied without reconnecting. The
 * flag changes nothing in the tray itself.
 */
#include "qt/QtTrayIcon.h"

#include <QSystemTrayIcon>

namespace corvella::qt {

TQtTrayIcon::TQtTrayIcon() : m_icon(std::make_unique<QSystemTrayIcon>())
{
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Freedesktop trays (StatusNotifierItem) report a
                         // click as Trigger and never a double-click, so
                         // there a click restores as well.
                         const bool restore = reason == QSystemTrayIcon::DoubleClick
                                              || reason == QSystemTrayIcon::Trigger;
                         // No handler is a normal state, and calling an empty std::function would
                         // throw std::bad_function_call.
                         if (restore && m_onDblClick)
                             m_onDblClick();
                     });
}

TQtTrayIcon::~TQtTrayIcon() = default;

void TQtTrayIcon::SetIcon(const QIcon &icon)
{
    m_icon->setIcon(icon);
}

void TQtTrayIcon::SetHint(const QString &hint)
{
    m_icon->setToolTip(hint);
}

QString TQtTrayIcon::Hint() const
{
    return m_icon->toolTip();
}

void TQtTrayIcon::SetVisible(bool visible)
{
    m_icon->setVisible(visible);
}

bool TQtTrayIcon::Visible() const
{
    return m_icon->isVisible();
}

void TQtTrayIcon::SetPopupMenu(QMenu *menu)
{
    // The icon does not take ownership; whoever made the menu still has to delete it.
    m_icon->setContextMenu(menu);
}

void TQtTrayIcon::SetOnDblClick(std::function<void()> handler)
{
    m_onDblClick = std::move(handler);
}

void TQtTrayIcon::SetMinimizeToTray(bool value)
{
    m_minimizeToTray = value;
}

bool TQtTrayIcon::MinimizeToTray() const
{
    return m_minimizeToTray;
}

bool TQtTrayIcon::IsAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace corvella::qt
