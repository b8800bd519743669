#include "qt/QtBeeper.h"
#include "qt/QtDialogs.h"
#include "qt/QtSettingsStore.h"
#include "qt/QtShell.h"
#include "qt/QtTrayIcon.h"
#include "platform/SocketUdpEndpoint.h"
#include "platform/TickSource.h"
#include "qt/CommandLine.h"
#include "qt/SignalPipe.h"
#include "qt/uUdpChat.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSessionManager>

#include <csignal>
#include <cstdio>

namespace {

int Finish(const corvella::qt::TCommandLine &command)
{
    std::fputs(command.Out.toLocal8Bit().constData(), stdout);
    std::fputs(command.Err.toLocal8Bit().constData(), stderr);
    return command.Status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vek Program Settings"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvella"));
    QCoreApplication::setApplicationVersion(corvella::qt::BuildVersion());
    // Lets Wayland compositors (app id) and X11 task bars match the window
    // to its desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(CORVELLA_APP_ID));

    // --help and --version print on a machine without a display too: they
    // are read before the toolkit connects to one. A command line that the
    // toolkit's own options (-platform, -display) make unreadable here is
    // read again once the toolkit has taken them out.
    if (argc > 1) {
        const QCoreApplication early(argc, argv);
        const corvella::qt::TCommandLine command = corvella::qt::ParseCommandLine(QCoreApplication::arguments());
        if (command.Exit && command.Status == 0)
            return Finish(command);
    }

    QApplication app(argc, argv);
    // Before any socket or window: --help and --version only print.
    const corvella::qt::TCommandLine command = corvella::qt::ParseCommandLine(QApplication::arguments());
    if (command.Exit)
        return Finish(command);

    // From here on these end the program the way closing the window does;
    // one that comes before the loop runs waits in the pipe until then.
    corvella::qt::TSignalPipe signalPipe({SIGTERM, SIGINT, SIGHUP});

    // Declared before the window: the services outlive it.
    corvella::TSocketUdpEndpoint endpoint;
    corvella::TSystemTick tick;
    corvella::qt::TQtSettingsStore settings;
    corvella::qt::TQtTrayIcon tray;
    corvella::qt::TQtDialogs dialogs;
    corvella::qt::TQtShell shell;
    corvella::qt::TQtBeeper beeper;

    const corvella::qt::TWindowServices services{&endpoint, &tick,  &settings, &tray,
                                           &dialogs,  &shell, &beeper};
    corvella::qt::TFUdpChat FUdpChat(services);
    if (FUdpChat.StartFailed())
        return 1;
    QObject::connect(&FUdpChat, &corvella::qt::TFUdpChat::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // A signal, the desktop session ending, or a quit from elsewhere: the
    // same close as the window's (the exit frame, the preferences saved;
    // a second close does nothing).
    QObject::connect(&signalPipe, &corvella::qt::TSignalPipe::Received, &FUdpChat, [&FUdpChat](int) {
        FUdpChat.close();
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &FUdpChat,
                     [&FUdpChat](QSessionManager &) { FUdpChat.close(); }, Qt::DirectConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &FUdpChat, [&FUdpChat] { FUdpChat.close(); },
                     Qt::DirectConnection);
    FUdpChat.show();
    return QApplication::exec();
}
