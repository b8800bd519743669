#include "qt/Desktop.h"

#include <QGuiApplication>
#include <QString>
#include <QWidget>

#ifdef _WIN32
#include <windows.h>
#include <vector>
#endif

namespace corvella {

void SetWindowTopmost(QWidget *window, bool topmost)
{
#ifdef _WIN32
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    SetWindowPos(handle, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
#else
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topmost)
        return;
    // No Wayland protocol carries the hint: re-creating the window there
    // would only let the compositor place it anew.
    if (!WindowsCanRaiseThemselves(QGuiApplication::platformName()))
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
#endif
}

bool WindowsCanRaiseThemselves(const QString &platformName)
{
    return !platformName.startsWith(QLatin1String("wayland"));
}

TFileVersion ReadFileVersion()
{
#ifdef _WIN32
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size())
            break;
        path.resize(path.size() * 2);
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.data(), &ignored);
    if (size == 0)
        return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.data(), 0, size, data.data()))
        return {};
    VS_FIXEDFILEINFO *info = nullptr;
    UINT infoSize = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&info), &infoSize)
        || info == nullptr || infoSize < sizeof *info)
        return {};
    return {HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS)};
#else
    return {CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR};
#endif
}

} // namespace corvella
