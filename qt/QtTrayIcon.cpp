#include "qt/QtTrayIcon.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace corvella::qt {

namespace {

constexpr int kWatchIntervalMs = 1000;

} // namespace

// Follows the X11 notification area through its own events, so that an
// idle window sends no request and wakes for nothing. The area is whoever
// owns the selection _NET_SYSTEM_TRAY_S<screen>: a new owner announces
// itself to the root window with a MANAGER client message (the toolkit
// selects the root's structure events for its own icon, so they reach this
// filter too), and an owner that goes destroys its window, whose
// DestroyNotify this watch selects. The toolkit's own icon follows the same
// events, so the filter passes every event on.
class TQtTrayIcon::TX11TrayWatch final : public QAbstractNativeEventFilter
{
public:
    // changed: called from inside the toolkit's event handling, with
    // whether an area is there now.
    TX11TrayWatch(xcb_connection_t *connection, std::function<void(bool)> changed)
        : m_connection(connection), m_changed(std::move(changed))
    {
        int screen = 0;
        char *host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
            screen = 0;
        std::free(host);
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screen && roots.rem > 1; ++i)
            xcb_screen_next(&roots);
        m_root = roots.data->root;
        const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        const xcb_intern_atom_cookie_t selectionCookie =
            xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(selection.size()), selection.c_str());
        const xcb_intern_atom_cookie_t managerCookie = xcb_intern_atom(m_connection, 0, 7, "MANAGER");
        m_selection = AtomReply(selectionCookie);
        m_manager = AtomReply(managerCookie);
        Follow(CurrentOwner());
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~TX11TrayWatch() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    TX11TrayWatch(const TX11TrayWatch &) = delete;
    TX11TrayWatch &operator=(const TX11TrayWatch &) = delete;

    bool Available() const
    {
        return m_owner != XCB_NONE;
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t" || m_selection == XCB_NONE)
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        switch (event->response_type & 0x7F) {
        case XCB_CLIENT_MESSAGE: {
            const auto *client = static_cast<const xcb_client_message_event_t *>(message);
            if (client->window == m_root && client->type == m_manager && client->format == 32
                && client->data.data32[1] == m_selection) {
                Follow(client->data.data32[2]);
                m_changed(Available());
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            // Of a window replaced as owner before it went, nothing is said:
            // the MANAGER message of the new one came first.
            const auto *destroyed = static_cast<const xcb_destroy_notify_event_t *>(message);
            if (m_owner != XCB_NONE && destroyed->window == m_owner) {
                m_owner = XCB_NONE;
                m_changed(false);
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    xcb_atom_t AtomReply(xcb_intern_atom_cookie_t cookie) const
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return atom;
    }

    xcb_window_t CurrentOwner() const
    {
        if (m_selection == XCB_NONE)
            return XCB_NONE;
        xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
        const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
        std::free(reply);
        return owner;
    }

    // Selects the owner window's DestroyNotify. An owner that went before
    // that (the request fails) or gave up the selection meanwhile is
    // replaced by whoever owns it now: once the selection's owner is
    // watched, its end cannot be missed.
    void Follow(xcb_window_t owner)
    {
        constexpr int kTries = 4;   // owners that change faster than this are not followed
        for (int i = 0; i < kTries && owner != XCB_NONE; ++i) {
            const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_generic_error_t *error = xcb_request_check(
                m_connection, xcb_change_window_attributes_checked(m_connection, owner, XCB_CW_EVENT_MASK, &mask));
            std::free(error);
            const xcb_window_t now = CurrentOwner();
            if (!error && now == owner)
                break;
            owner = now;
        }
        m_owner = owner;
    }

    xcb_connection_t *m_connection;
    std::function<void(bool)> m_changed;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_selection = XCB_NONE;
    xcb_atom_t m_manager = XCB_NONE;
    xcb_window_t m_owner = XCB_NONE;
};

TQtTrayIcon::TQtTrayIcon() : m_icon(std::make_unique<QSystemTrayIcon>())
{
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Freedesktop trays (StatusNotifierItem) report a
                         // click as Trigger and never a double-click, so
                         // there a click restores as well.
                         const bool restore = reason == QSystemTrayIcon::DoubleClick
                                              || reason == QSystemTrayIcon::Trigger;
                         if (restore && m_onDblClick)
                             m_onDblClick();
                     });
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) {
        // Told later, from the event loop: the window that hears it may
        // remake its native window, which must not happen inside the
        // toolkit's handling of an X event.
        m_x11Watch = std::make_unique<TX11TrayWatch>(x11->connection(), [this](bool available) {
            QMetaObject::invokeMethod(
                m_icon.get(), [this, available] { ReportAvailability(available); }, Qt::QueuedConnection);
        });
        return;
    }
    m_watch = std::make_unique<QTimer>();
    m_watch->setInterval(kWatchIntervalMs);
    QObject::connect(m_watch.get(), &QTimer::timeout, m_watch.get(), [this] { WatchAvailability(); });
    m_watch->start();
}

void TQtTrayIcon::WatchAvailability()
{
    // Every answer, not only changes: a panel that comes and goes again
    // between two looks must still be seen gone by whoever hid in it.
    ReportAvailability(IsAvailable());
}

void TQtTrayIcon::ReportAvailability(bool available)
{
    if (m_onAvailability)
        m_onAvailability(available);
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

void TQtTrayIcon::SetOnAvailability(std::function<void(bool)> handler)
{
    m_onAvailability = std::move(handler);
}

} // namespace corvella::qt
