// Stands in for the window until its sources replace this file in
// corvella_win32_window_sources.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return 0;
}
