#pragma once

#include <string>

namespace corvella::win32 {

// text without the characters that the typing rule refuses (for paste).
std::wstring FilterEntryText(const std::wstring &text);

} // namespace corvella::win32
