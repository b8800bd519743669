// A stand-in for the desktop's notification service on a test's session
// bus: it takes org.freedesktop.Notifications, answers Notify with an id
// (the one to replace, when given), writes every call as one JSON line to
// the file named first, and shows what it holds in a window of its own
// (with --show) for a screenshot. A line "click ID" on standard input
// invokes the default action of notification ID, as a click would.

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>
#include <QVBoxLayout>
#include <QVariantMap>

#include <cstdio>
#include <unistd.h>

namespace {

class TRecorder final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    TRecorder(const QString &path, bool show) : m_file(path)
    {
        m_file.open(QIODevice::WriteOnly | QIODevice::Append);
        if (show) {
            m_window = std::make_unique<QWidget>();
            m_window->setWindowTitle(QStringLiteral("Notifications received"));
            auto *layout = new QVBoxLayout(m_window.get());
            m_view = new QLabel(m_window.get());
            // The body read as markup, as a server does: received text that
            // was escaped shows as the characters that were typed.
            m_view->setTextFormat(Qt::RichText);
            m_view->setMinimumSize(520, 160);
            m_view->setAlignment(Qt::AlignTop | Qt::AlignLeft);
            layout->addWidget(m_view);
            m_window->move(20, 20);
            m_window->show();
        }
    }

    void Click(uint id)
    {
        Record({{QStringLiteral("call"), QStringLiteral("click")}, {QStringLiteral("id"), double(id)}});
        Emit(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
    }

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        const uint id = replacesId != 0 ? replacesId : ++m_last;
        Record({{QStringLiteral("call"), QStringLiteral("Notify")},
                {QStringLiteral("app_name"), appName},
                {QStringLiteral("replaces_id"), double(replacesId)},
                {QStringLiteral("id"), double(id)},
                {QStringLiteral("app_icon"), appIcon},
                {QStringLiteral("summary"), summary},
                {QStringLiteral("body"), body},
                {QStringLiteral("actions"), QJsonArray::fromStringList(actions)},
                {QStringLiteral("hints"), QJsonObject::fromVariantMap(hints)},
                {QStringLiteral("expire_timeout"), expireTimeout}});
        m_shown[id] = QStringLiteral("<b>%1</b><br>%2").arg(summary.toHtmlEscaped(), body);
        Refresh();
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")}; }
    void CloseNotification(uint id)
    {
        Record({{QStringLiteral("call"), QStringLiteral("CloseNotification")}, {QStringLiteral("id"), double(id)}});
        m_shown.remove(id);
        Refresh();
        Emit(QStringLiteral("NotificationClosed"), {id, 3u});
    }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("corvella-tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("notification-recorder");
    }

private:
    void Record(const QJsonObject &call)
    {
        m_file.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
        m_file.flush();
    }
    void Emit(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(arguments);
        QDBusConnection::sessionBus().send(signal);
    }
    void Refresh()
    {
        if (m_view == nullptr)
            return;
        QString text;
        for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it)
            text += QStringLiteral("<p>#%1 %2</p>").arg(it.key()).arg(it.value());
        m_view->setText(text);
    }

    QFile m_file;
    uint m_last = 0;
    QMap<uint, QString> m_shown;
    std::unique_ptr<QWidget> m_window;
    QLabel *m_view = nullptr;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        std::fputs("usage: notification_recorder RECORD.jsonl [--show]\n", stderr);
        return 2;
    }
    TRecorder recorder(arguments[1], arguments.contains(QStringLiteral("--show")));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                            QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "cannot take the notification service: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&recorder, &input] {
        char line[64] = {};
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        uint id = 0;
        if (std::sscanf(line, "click %u", &id) == 1)
            recorder.Click(id);
    });
    return QApplication::exec();
}

#include "notification_recorder.moc"
