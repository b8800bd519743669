/*
 * Converts between bytes and UTF-16 by value, one unit each: byte 0xE9 becomes U+00E9 and back.
 * The unsigned cast keeps high bytes from turning negative.
 */
#include "win32/Text.h"

namespace corvella::win32 {

std::wstring WideFromBytes(const std::string &bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    for (const char c : bytes)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return text;
}

std::string BytesFromWide(const std::wstring &text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (const wchar_t c : text)
        bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return bytes;
}

} // namespace corvella::win32
