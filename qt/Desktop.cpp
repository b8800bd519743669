#include "qt/Desktop.h"

#include <QWidget>

namespace corvella::qt {

void SetWindowTopmost(QWidget *window, bool topmost)
{
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topmost)
        return;
    // Changing the flag re-creates the native window, which hides it and
    // may let the window manager place it anew.
    const bool visible = window->isVisible();
    const Qt::WindowStates state = window->windowState();
    const bool stretched = state & (Qt::WindowMaximized | Qt::WindowFullScreen);
    const QRect geometry = stretched ? window->normalGeometry() : window->geometry();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    window->setGeometry(geometry);
    window->setWindowState(state);
    if (visible)
        window->show();
}

TFileVersion ReadFileVersion()
{
    return {CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR};
}

} // namespace corvella::qt
