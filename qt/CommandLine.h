#pragma once

#include <QString>
#include <QStringList>

class QProcessEnvironment;

namespace corvella {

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

// The arguments without the toolkit's own options (-platform NAME,
// -display NAME, -style NAME, -reverse ...), as QApplication takes them
// out: for reading the command line before the toolkit starts, which is
// when it would connect to a display.
QStringList WithoutToolkitOptions(const QStringList &arguments);

// True when the platform the toolkit would start on needs a display server
// (X11 or Wayland) and none is named: no DISPLAY (nor -display), no
// WAYLAND_DISPLAY (nor a wayland-0 socket in XDG_RUNTIME_DIR). Platforms
// that need none (offscreen, vnc, eglfs ...) are never missing one. The
// toolkit would abort there.
bool DisplayMissing(const QStringList &arguments, const QProcessEnvironment &environment);

// The one line for standard error when there is no display, or (named)
// when the one named cannot be opened.
QString DisplayMissingText(bool named);

} // namespace corvella
