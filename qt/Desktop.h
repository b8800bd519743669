#pragma once

#include "core/Presentation.h"

class QString;
class QWidget;

namespace corvella::qt {

// Moves a top-level window into the topmost band or out of it without
// moving or resizing it (on X11 the toolkit re-creates the native window,
// so it is shown again at the same geometry; on Wayland nothing can, and
// nothing is done).
void SetWindowTopmost(QWidget *window, bool topmost);

// False where the window system refuses to let a program raise or pin its
// own window (Wayland compositors): there only asking for attention works.
// platformName as QGuiApplication::platformName() gives it.
bool WindowsCanRaiseThemselves(const QString &platformName);

// The program's own version, as the build names it.
TFileVersion ReadFileVersion();

} // namespace corvella::qt
