#include "win32/EntryFilter.h"

#include <algorithm>

namespace corvella {

bool EntryAccepts(wchar_t c)
{
    return c != 10 && c != 13 && c != 27 && c <= 126;
}

std::wstring FilterEntryText(const std::wstring &text)
{
    std::wstring kept;
    kept.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept), EntryAccepts);
    return kept;
}

} // namespace corvella
