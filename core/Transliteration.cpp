#include "core/Transliteration.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace corvella {

namespace {

// U+00A0 to U+00FF, in order. nullptr: no form.
constexpr std::array<const char *, 96> kLatin1 = {
    // A0: no-break space ¡ ¢ £ ¤ ¥ ¦ § ¨ © ª « ¬ soft hyphen ® ¯
    " ", "!", "c", "GBP", nullptr, "JPY", "|", "S", "\"", "(C)", "a", "<<", "-", "", "(R)", "-",
    // B0: ° ± ² ³ ´ µ ¶ · ¸ ¹ º » ¼ ½ ¾ ¿
    "o", "+/-", "2", "3", "'", "u", "P", ".", ",", "1", "o", ">>", " 1/4", " 1/2", " 3/4", "?",
    // C0: À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    // D0: Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "TH", "ss",
    // E0: à á â ã ä å æ ç è é ê ë ì í î ï
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    // F0: ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ
    "d", "n", "o", "o", "o", "o", "o", "/", "o", "u", "u", "u", "u", "y", "th", "y",
};

// U+0100 to U+017F, in order: letters with marks lose them.
constexpr std::array<const char *, 128> kLatinExtendedA = {
    // 100: Ā ā Ă ă Ą ą Ć ć Ĉ ĉ Ċ ċ Č č Ď ď
    "A", "a", "A", "a", "A", "a", "C", "c", "C", "c", "C", "c", "C", "c", "D", "d",
    // 110: Đ đ Ē ē Ĕ ĕ Ė ė Ę ę Ě ě Ĝ ĝ Ğ ğ
    "D", "d", "E", "e", "E", "e", "E", "e", "E", "e", "E", "e", "G", "g", "G", "g",
    // 120: Ġ ġ Ģ ģ Ĥ ĥ Ħ ħ Ĩ ĩ Ī ī Ĭ ĭ Į į
    "G", "g", "G", "g", "H", "h", "H", "h", "I", "i", "I", "i", "I", "i", "I", "i",
    // 130: İ ı Ĳ ĳ Ĵ ĵ Ķ ķ ĸ Ĺ ĺ Ļ ļ Ľ ľ Ŀ
    "I", "i", "IJ", "ij", "J", "j", "K", "k", "k", "L", "l", "L", "l", "L", "l", "L",
    // 140: ŀ Ł ł Ń ń Ņ ņ Ň ň ŉ Ŋ ŋ Ō ō Ŏ ŏ
    "l", "L", "l", "N", "n", "N", "n", "N", "n", "'n", "N", "n", "O", "o", "O", "o",
    // 150: Ő ő Œ œ Ŕ ŕ Ŗ ŗ Ř ř Ś ś Ŝ ŝ Ş ş
    "O", "o", "OE", "oe", "R", "r", "R", "r", "R", "r", "S", "s", "S", "s", "S", "s",
    // 160: Š š Ţ ţ Ť ť Ŧ ŧ Ũ ũ Ū ū Ŭ ŭ Ů ů
    "S", "s", "T", "t", "T", "t", "T", "t", "U", "u", "U", "u", "U", "u", "U", "u",
    // 170: Ű ű Ų ų Ŵ ŵ Ŷ ŷ Ÿ Ź ź Ż ż Ž ž ſ
    "U", "u", "U", "u", "W", "w", "Y", "y", "Y", "Z", "z", "Z", "z", "Z", "z", "s",
};

struct TForm
{
    char32_t Code;
    const char *Ascii;
};

// Punctuation and symbols beyond Latin-1, by code.
constexpr TForm kSymbols[] = {
    {0x2000, " "}, {0x2001, " "}, {0x2002, " "}, {0x2003, " "}, {0x2004, " "}, {0x2005, " "},
    {0x2006, " "}, {0x2007, " "}, {0x2008, " "}, {0x2009, " "}, {0x200A, " "},
    {0x200B, ""}, {0x200C, ""}, {0x200D, ""},                  // zero-width: nothing to see
    {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"}, {0x2013, "-"}, {0x2014, "-"}, {0x2015, "-"},
    {0x2018, "'"}, {0x2019, "'"}, {0x201A, ","}, {0x201B, "'"},
    {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""},
    {0x2020, "+"}, {0x2022, "*"}, {0x2024, "."}, {0x2025, ".."}, {0x2026, "..."},
    {0x202F, " "}, {0x2030, " 0/00"}, {0x2032, "'"}, {0x2033, "\""},
    {0x2039, "<"}, {0x203A, ">"}, {0x2044, "/"}, {0x205F, " "}, {0x2060, ""},
    {0x20AC, "EUR"},
    {0x2116, "No"}, {0x2122, "(TM)"},
    {0x2153, " 1/3"}, {0x2154, " 2/3"},
    {0x2190, "<-"}, {0x2191, "^"}, {0x2192, "->"}, {0x2194, "<->"}, {0x21D0, "<="}, {0x21D2, "=>"},
    {0x2212, "-"}, {0x2215, "/"}, {0x2217, "*"}, {0x2223, "|"}, {0x223C, "~"},
    {0x2248, "~"}, {0x2260, "!="}, {0x2264, "<="}, {0x2265, ">="},
    {0xFEFF, ""},                                               // byte order mark
};

constexpr bool SortedByCode()
{
    for (std::size_t i = 1; i < std::size(kSymbols); ++i)
        if (kSymbols[i - 1].Code >= kSymbols[i].Code)
            return false;
    return true;
}
static_assert(SortedByCode(), "the lookup halves the symbol table");

} // namespace

std::optional<std::string_view> AsciiForm(char32_t c)
{
    const char *form = nullptr;
    if (c >= 0xA0 && c <= 0xFF) {
        form = kLatin1[c - 0xA0];
    } else if (c >= 0x100 && c <= 0x17F) {
        form = kLatinExtendedA[c - 0x100];
    } else {
        const auto found = std::lower_bound(std::begin(kSymbols), std::end(kSymbols), c,
                                            [](const TForm &form, char32_t code) { return form.Code < code; });
        if (found != std::end(kSymbols) && found->Code == c)
            form = found->Ascii;
    }
    if (form == nullptr)
        return std::nullopt;
    return std::string_view(form);
}

} // namespace corvella
