/*
 * Turns the argument list into a decision to start or to end, with the texts to print; it prints
 * nothing and ends nothing itself. Errors are looked for first, then help, then version, and a
 * result left at its defaults means start.
 */
#include "qt/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace corvella::qt {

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
    // A failed parse, such as an unknown option, comes back as false, so the caller gets the error
    // text and the usage together.
    if (!parser.parse(arguments)) {
        result.Exit = true;
        result.Status = 2;
        result.Err = parser.errorText() + QLatin1Char('\n') + parser.helpText();
        return result;
    }
    // The parser takes stray arguments without complaint, so they are refused here. The program's
    // name is not among them. Being checked before help, "-h extra" ends with status 2.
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
        // Both come from the application object, not from BuildVersion, so they must be set before
        // this call.
        result.Out = QCoreApplication::applicationName() + QLatin1Char(' ')
                     + QCoreApplication::applicationVersion() + QLatin1Char('\n');
    }
    return result;
}

} // namespace corvella::qt
