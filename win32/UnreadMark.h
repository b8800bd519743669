#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace corvella::win32 {

// The unread mark: a red dot with a white rim in the top right corner, as
// the Linux window draws it. pixels: size x size premultiplied-free BGRA,
// top row first.
void DrawUnreadMark(std::vector<std::uint32_t> &pixels, int size);

// A new icon (the caller destroys it): icon at size x size with the mark.
// nullptr when the system cannot make one; the window then keeps its icon.
HICON NewMarkedIcon(HICON icon, int size);

} // namespace corvella::win32
