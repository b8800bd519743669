#include "cli/SendText.h"

#include "core/Presentation.h"
#include "core/Transliteration.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace corvella {

namespace {

bool Blank(unsigned char c)
{
    return c <= 32;
}

// The window's typing rule, for one byte of the text.
bool Sendable(unsigned char c)
{
    return EntryAccepts(c);
}

// The length of the well-formed UTF-8 sequence at text[at] and its code
// point; nothing for a byte that starts none.
std::optional<std::pair<std::size_t, std::uint32_t>> Utf8At(const std::string &text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return std::pair{length, code};
}

// "character 4, "é" (U+00E9)", quoting only what a terminal shows as a
// character.
// code: the character's, or -1 for a byte that is not UTF-8.
std::string Name(const std::string &text, std::size_t at, std::size_t length, std::size_t position,
                 std::int64_t code)
{
    char buffer[32];
    std::string name = "character " + std::to_string(position);
    if (code < 0) {
        std::snprintf(buffer, sizeof buffer, " (the byte \\x%02x, not UTF-8)",
                      static_cast<unsigned char>(text[at]));
        return name + buffer;
    }
    std::snprintf(buffer, sizeof buffer, "(U+%04X)", static_cast<unsigned>(code));
    if (code >= 0xA0)
        return name + ", \"" + text.substr(at, length) + "\" " + buffer + ",";
    return name + " " + buffer;
}

} // namespace

std::string RefusedTargetName(const std::string &name)
{
    std::size_t position = 1;
    for (std::size_t at = 0; at < name.size(); ++position) {
        const auto c = static_cast<unsigned char>(name[at]);
        if (c < 0x80) {
            if (!Sendable(c))
                return "--to: " + Name(name, at, 1, position, c) + " cannot be in a host name";
            ++at;
            continue;
        }
        const auto sequence = Utf8At(name, at);
        return "--to: " + Name(name, at, sequence ? sequence->first : 1, position,
                               sequence ? std::int64_t(sequence->second) : -1)
               + " is not ASCII, and a host name on the chat is";
    }
    return {};
}

TSendText PrepareSendText(const std::string &typed, bool transliterate, bool lossy)
{
    std::size_t first = 0;
    std::size_t last = typed.size();
    while (first < last && Blank(static_cast<unsigned char>(typed[first])))
        ++first;
    while (last > first && Blank(static_cast<unsigned char>(typed[last - 1])))
        --last;

    TSendText result;
    result.Text = typed.substr(0, first);
    std::size_t position = first;   // characters before `at`, as a person counts them
    for (std::size_t at = first; at < last; ++position) {
        const auto c = static_cast<unsigned char>(typed[at]);
        if (c < 0x80) {
            if (!Sendable(c)) {
                result.Error = Name(typed, at, 1, position + 1, c) + " cannot be sent: a chat line holds "
                               "no control character";
                if (c == '\n' || c == '\r')
                    result.Error += " (use - to send several lines)";
                return result;
            }
            result.Text += typed[at++];
            continue;
        }
        const auto sequence = Utf8At(typed, at);
        const std::size_t length = sequence ? sequence->first : 1;
        const std::int64_t code = sequence ? std::int64_t(sequence->second) : -1;
        if (!transliterate) {
            result.Error = Name(typed, at, length, position + 1, code)
                           + " is not ASCII, which is all the chat carries (--transliterate makes it ASCII)";
            return result;
        }
        const std::optional<std::string_view> ascii =
            sequence ? AsciiForm(sequence->second) : std::nullopt;
        if (!ascii && !lossy) {
            result.Error = Name(typed, at, length, position + 1, code)
                           + " has no ASCII form (--transliterate=lossy sends \"?\" for it)";
            return result;
        }
        result.Text += ascii.value_or("?");
        at += length;
    }
    result.Text += typed.substr(last);
    return result;
}

} // namespace corvella
