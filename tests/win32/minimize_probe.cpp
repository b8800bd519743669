// Minimizes a top-level window by its title as the task bar's button and
// Win+D do, through the system rather than the window manager, for the
// restore tests:
//   minimize_probe TITLE   ->  status 0, or 1 when no window has the title
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
        return 2;
    HWND window = FindWindowW(nullptr, argv[1]);
    if (window == nullptr)
        return 1;
    ShowWindow(window, SW_MINIMIZE);
    return 0;
}
