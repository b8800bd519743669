#include "win32/EntryFilter.h"

#include "core/Presentation.h"
#include "core/Transliteration.h"

namespace corvella::win32 {

std::wstring EntryForm(wchar_t c)
{
    const auto code = static_cast<char32_t>(c);
    if (code <= kHighestEntryChar)
        return EntryAccepts(code) ? std::wstring(1, c) : std::wstring();
    // A character beyond the 16 bits of one unit comes as two surrogates,
    // neither with a form.
    std::wstring kept;
    for (const char a : AsciiForm(code).value_or(""))
        if (EntryAccepts(static_cast<unsigned char>(a)))
            kept += static_cast<wchar_t>(a);
    return kept;
}

std::wstring FilterEntryText(const std::wstring &text)
{
    std::wstring kept;
    kept.reserve(text.size());
    for (const wchar_t c : text)
        kept += EntryForm(c);
    return kept;
}

} // namespace corvella::win32
