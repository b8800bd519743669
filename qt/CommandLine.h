#pragma once

#include <QString>
#include <QStringList>

namespace corvella::qt {

// What the command line asks for before anything opens: go on and start
// the chat, or end at once with a status and texts for the terminal.
struct TCommandLine
{
    bool Exit = false;
    int Status = 0;   // 0 help or version, 2 a bad command line
    QString Out;      // for standard output
    QString Err;      // for standard error
};

// The build's version, "1.2.0.0", from the project's version.
QString BuildVersion();

// arguments as QCoreApplication::arguments() gives them (the program's own
// name first, the toolkit's options already taken out). The version printed
// is the application's name and version.
TCommandLine ParseCommandLine(const QStringList &arguments);

} // namespace corvella::qt
