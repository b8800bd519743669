#include "qt/QtTrayIcon.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace corvella {

namespace {

constexpr int kWatchIntervalMs = 1000;

} // namespace

TQtTrayIcon::TQtTrayIcon()
    : m_icon(std::make_unique<QSystemTrayIcon>()), m_watch(std::make_unique<QTimer>())
{
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Freedesktop trays (StatusNotifierItem) report a
                         // click as Trigger and never a double-click, so
                         // there a click restores as well.
#ifdef _WIN32
                         const bool restore = reason == QSystemTrayIcon::DoubleClick;
#else
                         const bool restore = reason == QSystemTrayIcon::DoubleClick
                                              || reason == QSystemTrayIcon::Trigger;
#endif
                         if (restore && m_onDblClick)
                             m_onDblClick();
                     });
    // On X11 the answer is the toolkit's record of the notification area's
    // window, kept up to date by its events: a look costs no round trip.
    m_watch->setInterval(kWatchIntervalMs);
    QObject::connect(m_watch.get(), &QTimer::timeout, m_watch.get(), [this] { WatchAvailability(); });
    m_watch->start();
}

void TQtTrayIcon::WatchAvailability()
{
    // Every answer, not only changes: a panel that comes and goes again
    // between two looks must still be seen gone by whoever hid in it.
    if (m_onAvailability)
        m_onAvailability(IsAvailable());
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
    m_visible = visible;
    // Only X11 docks an icon in a notification area that comes later. Where
    // there is none now on another platform (Wayland without a
    // StatusNotifier host) the icon can never show, and asking for it makes
    // the toolkit look for X11's signal there and warn that it is missing.
    if (visible && !IsAvailable() && QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    m_icon->setVisible(visible);
}

bool TQtTrayIcon::Visible() const
{
    return m_visible;
}

void TQtTrayIcon::SetPopupMenu(QMenu *menu)
{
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

void TQtTrayIcon::SetOnAvailability(std::function<void(bool)> handler)
{
    m_onAvailability = std::move(handler);
}

} // namespace corvella
