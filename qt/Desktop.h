#pragma once

#include "core/Presentation.h"

class QWidget;

namespace corvella::qt {

// Moves a top-level window into the topmost band or out of it without
// moving or resizing it (the toolkit re-creates the native window, so it
// is shown again at the same geometry).
void SetWindowTopmost(QWidget *window, bool topmost);

// The program's own version, as the build names it.
TFileVersion ReadFileVersion();

} // namespace corvella::qt
