#include "core/Transliteration.h"

#include <gtest/gtest.h>

#include <string>

namespace corvella {
namespace {

TEST(Transliteration, FormsOfTheTable)
{
    struct TRow
    {
        char32_t Code;
        const char *Form;   // nullptr: none
    };
    const TRow rows[] = {
        {U'é', "e"},   {U'ü', "u"},     {U'ß', "ss"},   {U'Æ', "AE"},   {U'þ', "th"},  {U'ÿ', "y"},
        {U'×', "x"},   {U'½', " 1/2"},  {U'©', "(C)"},  {U'«', "<<"},   {0xA0, " "},   {0xAD, ""},
        {U'Ł', "L"},   {U'ő', "o"},     {U'Œ', "OE"},   {U'ĳ', "ij"},   {U'ž', "z"},   {U'ſ', "s"},
        {U'Ÿ', "Y"},   {U'ŉ', "'n"},    {U'€', "EUR"},  {U'–', "-"},    {U'—', "-"},   {U'…', "..."},
        {U'“', "\""},  {U'’', "'"},     {U'„', "\""},   {U'™', "(TM)"}, {U'→', "->"},  {0xFEFF, ""},
        // No ASCII form: the currency sign, C1 controls, ASCII itself,
        // surrogates, CJK, a check mark, an emoji.
        {U'¤', nullptr}, {0x80, nullptr}, {0x9F, nullptr}, {U'a', nullptr}, {0x7F, nullptr},
        {0xD83D, nullptr}, {0xDE00, nullptr}, {U'中', nullptr}, {U'✓', nullptr}, {0x1F600, nullptr},
    };
    for (const TRow &row : rows) {
        const auto form = AsciiForm(row.Code);
        if (row.Form == nullptr)
            EXPECT_FALSE(form.has_value()) << std::hex << static_cast<unsigned>(row.Code);
        else
            EXPECT_EQ(form.value_or("(none)"), row.Form) << std::hex << static_cast<unsigned>(row.Code);
    }
}

TEST(Transliteration, EveryFormIsPrintableAsciiAndLatinLettersAllHaveOne)
{
    for (char32_t c = 0; c < 0x30000; ++c) {
        const auto form = AsciiForm(c);
        if (!form)
            continue;
        for (const char a : *form)
            EXPECT_TRUE(a >= 32 && a <= 126) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c = 0xC0; c <= 0x17F; ++c)
        EXPECT_FALSE(AsciiForm(c).value_or("").empty()) << std::hex << static_cast<unsigned>(c);
}

} // namespace
} // namespace corvella
