#include "platform/QtBeeper.h"
#include "platform/QtDialogs.h"
#include "platform/QtSettingsStore.h"
#include "platform/QtShell.h"
#include "platform/QtTrayIcon.h"
#include "platform/SocketUdpEndpoint.h"
#include "platform/TickSource.h"
#include "window/uUdpChat.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vek Program Settings"));
    QApplication::setApplicationName(QStringLiteral("Corvella"));
    // Lets Wayland compositors (app id) and X11 task bars match the window
    // to its desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(CORVELLA_APP_ID));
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

    const corvella::TChatServices services{&endpoint, &tick,  &settings, &tray,
                                           &dialogs,  &shell, &beeper};
    corvella::TFUdpChat FUdpChat(services);
    if (FUdpChat.StartFailed())
        return 1;
    QObject::connect(&FUdpChat, &corvella::TFUdpChat::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    FUdpChat.show();
    return QApplication::exec();
}
