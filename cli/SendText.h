#pragma once

#include <string>

namespace corvella {

// What a typed text becomes on the wire, or why it cannot go. The rule is
// the window entry's typing rule: no line feed, carriage return or escape,
// and nothing above 126, since the chat carries 7-bit characters and
// anything else arrives mangled. Blanks that the send rule trims anyway are
// not judged. With transliterate the text is read as UTF-8 and each
// character outside ASCII is replaced by its ASCII form (AsciiForm, the
// windows' entries' table); one without a form is refused, or with lossy
// sent as "?", as is a byte that is not UTF-8.
struct TSendText
{
    std::string Text;    // to send (untrimmed), when Error is empty
    std::string Error;   // names the first refused character and its position
};

TSendText PrepareSendText(const std::string &typed, bool transliterate, bool lossy = false);

// Why a --to name cannot be sent (the typing rule, never transliterated: a
// host is addressed as it names itself), or empty when it can.
std::string RefusedTargetName(const std::string &name);

} // namespace corvella
