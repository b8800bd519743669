#include "qt/DbusNotifier.h"
#include "qt/QtBeeper.h"
#include "qt/QtDialogs.h"
#include "qt/QtSettingsStore.h"
#include "qt/QtShell.h"
#include "qt/QtTrayIcon.h"
#include "platform/SocketUdpEndpoint.h"
#include "platform/StopSignals.h"
#include "platform/TickSource.h"
#include "qt/CommandLine.h"
#include "qt/SingleCopy.h"
#include "qt/uUdpChat.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>

namespace {

int Finish(const corvella::qt::TCommandLine &command)
{
    std::fputs(command.Out.toLocal8Bit().constData(), stdout);
    std::fputs(command.Err.toLocal8Bit().constData(), stderr);
    return command.Status;
}

QtMessageHandler g_toolkitHandler = nullptr;

// Only while the toolkit starts: its failure to start on any platform is
// fatal (an abort and a core dump) and has no other way to be caught.
void DuringToolkitStart(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        g_toolkitHandler(type, context, message);
        return;
    }
    std::fputs(corvella::qt::DisplayMissingText(true).toLocal8Bit().constData(), stderr);
    std::fflush(nullptr);
    std::_Exit(1);
}

// A stop signal, on the toolkit's thread in whatever loop runs: the main
// loop, or a box's. The window closes (unless it is closing already, its
// box open), then every loop ends, a box's as well. Before the window has
// started (running is null) there is nothing to close, and the status is
// the start failure's ("Cannot open socket").
void StopOnSignal(corvella::qt::TFUdpChat *running)
{
    if (running)
        running->close();
    QCoreApplication::exit(running ? 0 : 1);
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

    // The whole command line is read before the toolkit starts, since that
    // is when it connects to a display (and aborts when there is none);
    // the toolkit's own options (-platform, -display ...) are left out of
    // it here as the toolkit takes them out.
    {
        const QCoreApplication early(argc, argv);
        const QStringList arguments = QCoreApplication::arguments();
        const corvella::qt::TCommandLine command =
            corvella::qt::ParseCommandLine(corvella::qt::WithoutToolkitOptions(arguments));
        if (command.Exit)
            return Finish(command);
        if (corvella::qt::DisplayMissing(arguments, QProcessEnvironment::systemEnvironment())) {
            std::fputs(corvella::qt::DisplayMissingText(false).toLocal8Bit().constData(), stderr);
            return 1;
        }
    }

    // A display that is named but cannot be reached: the toolkit's own
    // report says why, then this line instead of its abort.
    g_toolkitHandler = qInstallMessageHandler(DuringToolkitStart);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_toolkitHandler);
    // What the toolkit left of the command line: anything it did not take
    // that the early reading left out.
    const corvella::qt::TCommandLine command = corvella::qt::ParseCommandLine(QApplication::arguments());
    if (command.Exit)
        return Finish(command);

    // One copy per user: a second start brings the running one forward.
    corvella::qt::TSingleCopy singleCopy;
    if (singleCopy.AskRunningCopy())
        return 0;

    // From here on SIGTERM, SIGINT and SIGHUP end the program the way
    // closing the window does, in whatever loop runs then (see StopOnSignal).
    corvella::qt::TFUdpChat *running = nullptr;
    const corvella::TStopSignals stopSignals([&app, &running] {
        QMetaObject::invokeMethod(&app, [&running] { StopOnSignal(running); }, Qt::QueuedConnection);
    });

    // Declared before the window: the services outlive it.
    corvella::TSocketUdpEndpoint endpoint;
    corvella::TSystemTick tick;
    corvella::qt::TQtSettingsStore settings;
    corvella::qt::TQtTrayIcon tray;
    corvella::qt::TQtDialogs dialogs;
    corvella::qt::TQtShell shell;
    corvella::qt::TQtBeeper beeper;
    corvella::qt::TDbusNotifier notifier;

    const corvella::qt::TWindowServices services{&endpoint, &tick,  &settings, &tray,
                                           &dialogs,  &shell, &beeper, &notifier};
    corvella::qt::TFUdpChat FUdpChat(services);
    if (FUdpChat.StartFailed())
        return 1;
    running = &FUdpChat;
    QObject::connect(&singleCopy, &corvella::qt::TSingleCopy::Asked, &FUdpChat,
                     [&FUdpChat] { FUdpChat.TrayIcon1DblClick(); });
    singleCopy.Listen();
    QObject::connect(&FUdpChat, &corvella::qt::TFUdpChat::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // The desktop session ending, or a quit from elsewhere: the same close
    // as the window's (the exit frame, the preferences saved; a second
    // close does nothing), as for a signal.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &FUdpChat,
                     [&FUdpChat](QSessionManager &) { FUdpChat.close(); }, Qt::DirectConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &FUdpChat, [&FUdpChat] { FUdpChat.close(); },
                     Qt::DirectConnection);
    FUdpChat.show();
    return QApplication::exec();
}
