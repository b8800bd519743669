#include "win32/EntryFilter.h"

#include "core/Presentation.h"

#include <algorithm>

namespace corvella::win32 {

std::wstring FilterEntryText(const std::wstring &text)
{
    std::wstring kept;
    kept.reserve(text.size());
    // A character beyond the 16 bits of one unit comes as two surrogates,
    // each refused on its own.
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept),
                 [](wchar_t c) { return EntryAccepts(static_cast<char32_t>(c)); });
    return kept;
}

} // namespace corvella::win32
