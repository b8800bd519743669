#pragma once

#include <string>

namespace corvella::win32 {

// The chat's text is single-byte (Latin-1); the window speaks UTF-16.
std::wstring WideFromBytes(const std::string &bytes);
// Characters beyond Latin-1 become '?', as the Qt front-end's toLatin1 does.
std::string BytesFromWide(const std::wstring &text);

} // namespace corvella::win32
