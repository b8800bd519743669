#pragma once

#include <string>

namespace corvella {

// What the wire cannot carry stays out of the message entry: line feed,
// carriage return, escape, and every character above 126.
bool EntryAccepts(wchar_t c);
// text without the characters that EntryAccepts refuses (for paste).
std::wstring FilterEntryText(const std::wstring &text);

} // namespace corvella
