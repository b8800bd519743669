#include "qt/DbusNotifier.h"

#include "core/ArrivalSigns.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace corvella::qt {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notification's body invokes.
const QString kDefaultAction = QStringLiteral("default");
// Keys kept for replacement: beyond this many senders the oldest are forgotten.
constexpr int kMostKeys = 256;

} // namespace

namespace {

// A session bus that is there: named, or the user's bus in the runtime
// folder. Without either the bus library would try to start one
// (autolaunch) for nothing but a notification.
bool SessionBusThere()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(QDir(runtime).filePath(QStringLiteral("bus"))).exists();
}

} // namespace

TDbusNotifier::TDbusNotifier(QObject *parent) : QObject(parent)
{
    if (!SessionBusThere())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_connected = bus.isConnected();
    if (!m_connected)
        return;
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(OnClosed(uint, uint)));
}

TDbusNotifier::~TDbusNotifier() = default;

void TDbusNotifier::Show(const QString &key, const QString &summary, const QString &body)
{
    if (!m_connected) {
        ++m_failures;
        return;
    }
    if (m_open.size() >= kMostKeys && !m_open.contains(key))
        m_open.clear();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(CORVELLA_APP_ID));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    // The summary is plain text to every server; the body may be read as
    // markup, and received text must never be taken for it.
    // The icon by its name in the icon theme, as the desktop entry names it.
    call << QStringLiteral("Corvella") << m_open.value(key, 0u) << QStringLiteral("corvella") << summary
         << QString::fromStdString(EscapeMarkup(body.toStdString()))
         << QStringList{kDefaultAction, QStringLiteral("Show Corvella")} << hints << -1;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *done) {
        const QDBusPendingReply<uint> reply = *done;
        done->deleteLater();
        if (reply.isError()) {
            ++m_failures;
            m_open.remove(key);
            return;
        }
        m_open.insert(key, reply.value());
    });
}

void TDbusNotifier::SetOnClicked(std::function<void()> handler)
{
    m_onClicked = std::move(handler);
}

void TDbusNotifier::OnActionInvoked(uint id, const QString &action)
{
    // Only ours: the signal goes to every client of the service.
    bool ours = false;
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it)
        ours = ours || it.value() == id;
    if (ours && action == kDefaultAction && m_onClicked)
        m_onClicked();
}

void TDbusNotifier::OnClosed(uint id, uint)
{
    for (auto it = m_open.begin(); it != m_open.end();) {
        if (it.value() == id)
            it = m_open.erase(it);
        else
            ++it;
    }
}

} // namespace corvella::qt
