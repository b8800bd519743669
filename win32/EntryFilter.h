#pragma once

#include <string>

namespace corvella::win32 {

// What the entry takes of one UTF-16 unit: the unit, its ASCII form (the
// core's AsciiForm: "é" gives "e", "€" "EUR") or nothing.
std::wstring EntryForm(wchar_t c);
// text as the entry takes it (for paste): each unit's EntryForm.
std::wstring FilterEntryText(const std::wstring &text);

} // namespace corvella::win32
