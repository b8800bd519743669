#include "qt/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <algorithm>

namespace corvella {

namespace {

// What QGuiApplication, QApplication and the X11 platform take out of the
// command line: options followed by a value, and options alone. Each also
// comes with two dashes, and the style options as -style=NAME.
const QStringList kToolkitValueOptions{
    QStringLiteral("platform"),       QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),  QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"), QStringLiteral("geometry"),
    QStringLiteral("qwindowicon"),    QStringLiteral("icon"),
    QStringLiteral("qwindowtitle"),   QStringLiteral("title"),
    QStringLiteral("session"),        QStringLiteral("display"),
    QStringLiteral("name"),           QStringLiteral("style"),
    QStringLiteral("stylesheet"),     QStringLiteral("qmljsdebugger")};
const QStringList kToolkitFlagOptions{
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("testability"),
    QStringLiteral("sync"), QStringLiteral("nograb"), QStringLiteral("dograb")};
const QStringList kToolkitJoinedOptions{
    QStringLiteral("style="), QStringLiteral("stylesheet="), QStringLiteral("qmljsdebugger="),
    QStringLiteral("dialogs="), QStringLiteral("fontengine=")};

// "-platform" and "--platform" alike: the option's name, or empty for
// anything that is not a single-word option.
QString OptionName(const QString &argument)
{
    if (argument.startsWith(QLatin1String("--")))
        return argument.mid(2);
    if (argument.startsWith(QLatin1Char('-')))
        return argument.mid(1);
    return {};
}

// The value of the last -platform on the command line, or else of
// QT_QPA_PLATFORM: platform names separated by ';', each with its options
// after ':'.
QStringList PlatformNames(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QString chosen = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
        if (OptionName(arguments[i]) == QLatin1String("platform"))
            chosen = arguments[i + 1];
    QStringList names;
    for (const QString &entry : chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        names << entry.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
    return names;
}

} // namespace

QString BuildVersion()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(CORVELLA_VERSION_MAJOR)
        .arg(CORVELLA_VERSION_MINOR)
        .arg(CORVELLA_VERSION_PATCH)
        .arg(CORVELLA_VERSION_TWEAK);
}

TCommandLine ParseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A serverless chat for the local network."));
    // Own options rather than addHelpOption/addVersionOption: those would
    // also bring --help-all, and process() ends the program itself.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays the version and exits."));
    parser.addOption(help);
    parser.addOption(version);

    TCommandLine result;
    if (!parser.parse(arguments)) {
        result.Exit = true;
        result.Status = 2;
        result.Err = parser.errorText() + QLatin1Char('\n') + parser.helpText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.Exit = true;
        result.Status = 2;
        result.Err = QStringLiteral("Unexpected argument '%1'.\n").arg(parser.positionalArguments().first())
                     + parser.helpText();
        return result;
    }
    if (parser.isSet(help)) {
        result.Exit = true;
        result.Out = parser.helpText();
    } else if (parser.isSet(version)) {
        result.Exit = true;
        result.Out = QCoreApplication::applicationName() + QLatin1Char(' ')
                     + QCoreApplication::applicationVersion() + QLatin1Char('\n');
    }
    return result;
}

QStringList WithoutToolkitOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString name = OptionName(arguments[i]);
        if (i == 0 || name.isEmpty()) {
            kept << arguments[i];
        } else if (kToolkitValueOptions.contains(name)) {
            ++i;   // and its value
        } else if (!kToolkitFlagOptions.contains(name)
                   && std::none_of(kToolkitJoinedOptions.begin(), kToolkitJoinedOptions.end(),
                                   [&name](const QString &prefix) { return name.startsWith(prefix); })) {
            kept << arguments[i];
        }
    }
    return kept;
}

bool DisplayMissing(const QStringList &arguments, const QProcessEnvironment &environment)
{
    bool x11 = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
        if (OptionName(arguments[i]) == QLatin1String("display"))
            x11 = true;
    // Without WAYLAND_DISPLAY a Wayland client connects to wayland-0.
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
                         || (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/wayland-0")));

    QStringList platforms = PlatformNames(arguments, environment);
    if (platforms.isEmpty())   // the toolkit picks X11 or Wayland itself
        platforms = {QStringLiteral("xcb"), QStringLiteral("wayland")};
    for (const QString &platform : platforms) {
        if (platform == QLatin1String("xcb")) {
            if (x11)
                return false;
        } else if (platform.startsWith(QLatin1String("wayland"))) {
            if (wayland)
                return false;
        } else {
            return false;   // a platform without a display server
        }
    }
    return true;
}

QString DisplayMissingText(bool named)
{
    return named ? QStringLiteral("corvella: needs a graphical session, and the display could not "
                                  "be opened; corvella-cli works without one.\n")
                 : QStringLiteral("corvella: needs a graphical session, and none was found "
                                  "(DISPLAY and WAYLAND_DISPLAY are not set); corvella-cli works "
                                  "without one.\n");
}

} // namespace corvella
