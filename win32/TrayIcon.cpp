/*
 * Holds one NOTIFYICONDATAW and hands it to the shell when something in it changes. Attach fills
 * in the window and the flags, so it has to come before SetVisible. m_visible is what the caller
 * asked for and m_shown whether the shell took the icon; icon and hint set while it is not shown
 * are stored and go out with the next NIM_ADD.
 */
#include "win32/TrayIcon.h"

namespace corvella::win32 {

TTrayIcon::~TTrayIcon()
{
    SetVisible(false);
}

void TTrayIcon::Attach(HWND window)
{
    m_data.cbSize = sizeof m_data;
    m_data.hWnd = window;
    m_data.uID = 1;
    m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_data.uCallbackMessage = kCallbackMessage;
}

void TTrayIcon::SetIcon(HICON icon)
{
    m_data.hIcon = icon;
    Update();
}

void TTrayIcon::SetHint(const std::wstring &hint)
{
    lstrcpynW(m_data.szTip, hint.c_str(), ARRAYSIZE(m_data.szTip));
    Update();
}

void TTrayIcon::SetVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (visible) {
        m_shown = Call(NIM_ADD) != FALSE;
    } else if (m_shown) {
        Call(NIM_DELETE);
        m_shown = false;
    }
}

void TTrayIcon::Readd()
{
    // Goes by the wish, not by m_shown, so an icon whose first add failed is docked now.
    if (m_visible)
        m_shown = Call(NIM_ADD) != FALSE;
}

BOOL TTrayIcon::Call(DWORD message)
{
    return m_shellCall ? m_shellCall(message, &m_data) : Shell_NotifyIconW(message, &m_data);
}

void TTrayIcon::ShowBalloon(const std::wstring &title, const std::wstring &text)
{
    if (!m_shown)
        return;   // no tray, no balloon: nothing fails
    lstrcpynW(m_data.szInfoTitle, title.c_str(), ARRAYSIZE(m_data.szInfoTitle));
    lstrcpynW(m_data.szInfo, text.c_str(), ARRAYSIZE(m_data.szInfo));
    m_data.dwInfoFlags = NIIF_INFO;
    m_data.uFlags |= NIF_INFO;
    Call(NIM_MODIFY);
    // Later changes of the icon or hint must not show the balloon again.
    m_data.uFlags &= ~static_cast<UINT>(NIF_INFO);
}

void TTrayIcon::Update()
{
    if (m_shown)
        Call(NIM_MODIFY);
}

} // namespace corvella::win32
