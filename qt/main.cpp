#include "qt/QtBeeper.h"
#include "qt/QtDialogs.h"
#include "qt/QtSettingsStore.h"
#include "qt/QtShell.h"
#include "qt/QtTrayIcon.h"
#include "platform/SocketUdpEndpoint.h"
#include "platform/TickSource.h"
#include "qt/uUdpChat.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vek Program Settings"));
    QApplication::setApplicationName(QStringLiteral("Corvella"));
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4")
                                            .arg(CORVELLA_VERSION_MAJOR)
                                            .arg(CORVELLA_VERSION_MINOR)
                                            .arg(CORVELLA_VERSION_PATCH)
                                            .arg(CORVELLA_VERSION_TWEAK));

    // Declared before the window: the services outlive it.
    corvella::TSocketUdpEndpoint endpoint;
    corvella::TSystemTick tick;
    corvella::TQtSettingsStore settings;
    corvella::TQtTrayIcon tray;
    corvella::TQtDialogs dialogs;
    corvella::TQtShell shell;
    corvella::TQtBeeper beeper;

    const corvella::TWindowServices services{&endpoint, &tick,  &settings, &tray,
                                           &dialogs,  &shell, &beeper};
    corvella::TFUdpChat FUdpChat(services);
    if (FUdpChat.StartFailed())
        return 1;
    QObject::connect(&FUdpChat, &corvella::TFUdpChat::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    FUdpChat.show();
    return QApplication::exec();
}
