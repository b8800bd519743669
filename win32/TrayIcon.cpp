/*
 * Keeps one tray icon in step with the data held in m_data. Attach must come first, since it fills
 * in the window and the flags. m_visible is what the program asked for and m_shown is whether the
 * shell accepted it; changes made while not shown wait in m_data for the next add.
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
        m_shown = Shell_NotifyIconW(NIM_ADD, &m_data) != FALSE;
    } else if (m_shown) {
        Shell_NotifyIconW(NIM_DELETE, &m_data);
        m_shown = false;
    }
}

void TTrayIcon::Readd()
{
    if (m_visible)
        m_shown = Shell_NotifyIconW(NIM_ADD, &m_data) != FALSE;
}

void TTrayIcon::Update()
{
    if (m_shown)
        Shell_NotifyIconW(NIM_MODIFY, &m_data);
}

} // namespace corvella::win32
