#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

namespace corvella::win32 {

// The notification-area icon of one window (Shell_NotifyIconW). Mouse
// events arrive at the window as kCallbackMessage with the mouse message
// in lParam. MinimizeToTray is a flag the window reads when minimized.
class TTrayIcon final
{
public:
    static constexpr UINT kCallbackMessage = WM_APP + 2;
    // Shell_NotifyIconW; tests record the calls instead.
    using TShellCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW *data)>;

    TTrayIcon() = default;
    ~TTrayIcon();   // removes the icon
    TTrayIcon(const TTrayIcon &) = delete;
    TTrayIcon &operator=(const TTrayIcon &) = delete;

    void Attach(HWND window);
    void SetShellCall(TShellCall call) { m_shellCall = std::move(call); }
    void SetIcon(HICON icon);
    void SetHint(const std::wstring &hint);
    void SetVisible(bool visible);
    // Docked now: false while no shell tray has taken it.
    bool Shown() const { return m_shown; }
    // The shell's tray (re)started (TaskbarCreated): icons must be added again.
    void Readd();
    // A balloon from the icon (a toast on Windows 10 and 11): plain text,
    // cut to the shell's lengths. A new one takes the place of the one
    // shown; a click on it reaches the window as NIN_BALLOONUSERCLICK.
    void ShowBalloon(const std::wstring &title, const std::wstring &text);

    bool MinimizeToTray() const { return m_minimizeToTray; }
    void SetMinimizeToTray(bool value) { m_minimizeToTray = value; }

private:
    void Update();
    BOOL Call(DWORD message);

    NOTIFYICONDATAW m_data{};
    bool m_visible = false;
    bool m_shown = false;
    bool m_minimizeToTray = false;
    TShellCall m_shellCall;
};

} // namespace corvella::win32
