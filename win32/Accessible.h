#pragma once

#include <windows.h>

#include <string>

namespace corvella::win32 {

// What a screen reader is told of a control beyond what its class tells:
// its name (a read-only EDIT, a LISTBOX and a custom class have none of
// their own) and, for a control that stands for a button, its role and
// what its default action does.
struct TAccessibleFace
{
    std::wstring Name;
    LONG Role = 0;                 // 0: the system's role for the class
    // Not empty (e.g. "Press"): doing the default action posts
    // kAccessiblePress to the control, which acts as on a click.
    std::wstring DefaultAction;
};

inline constexpr UINT kAccessiblePress = WM_APP + 0x20;

// The answer to WM_GETOBJECT for control: for its client object, the
// system's standard object with the face laid over it; nothing (handled
// false) for every other object, which the control's own procedure answers.
LRESULT AnswerGetObject(HWND control, WPARAM wParam, LPARAM lParam, const TAccessibleFace &face,
                        bool &handled);

} // namespace corvella::win32
