#pragma once

#include <cstdint>

class QString;
class QWidget;

namespace corvella {

// Moves a top-level window into the topmost band or out of it without
// moving or resizing it (SetWindowPos on Windows; on X11 the window is
// re-created by the toolkit, so it is shown again at the same geometry;
// on Wayland nothing can, and nothing is done).
void SetWindowTopmost(QWidget *window, bool topmost);

// False where the window system refuses to let a program raise or pin its
// own window (Wayland compositors): there only asking for attention works.
// platformName as QGuiApplication::platformName() gives it.
bool WindowsCanRaiseThemselves(const QString &platformName);

struct TFileVersion
{
    std::uint16_t Major = 0xFFFF;
    std::uint16_t Minor = 0xFFFF;
};

// The executable's own file version, most significant 32 bits. Without
// version information both numbers are 65535.
TFileVersion ReadFileVersion();

} // namespace corvella
