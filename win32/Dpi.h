#pragma once

#include "core/Presentation.h"

#include <windows.h>

namespace corvella::win32 {

// The design's sizes are pixels at this many dots per inch.
inline constexpr UINT kDesignDpi = 96;

// The dots per inch of the window's monitor (GetDpiForWindow, Windows 10
// version 1607 on), else the system's; nullptr: the system's.
UINT WindowDpi(HWND window);
// A design size in pixels at dpi (rounded to the nearest pixel).
int Scaled(int designPixels, UINT dpi);
// Every size of the design at dpi.
TDesignSizes ScaledSizes(UINT dpi);
// The outer rectangle of a client rectangle at dpi (AdjustWindowRectExForDpi
// where Windows has it).
void AdjustForDpi(RECT &rect, DWORD style, bool menu, DWORD exStyle, UINT dpi);

} // namespace corvella::win32
