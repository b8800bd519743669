#pragma once

#include <optional>
#include <string_view>

namespace corvella {

// The ASCII form of one character outside ASCII: "é" gives "e", "ß" "ss",
// "€" "EUR", "½" " 1/2", "“" a plain quote. One table for every front-end,
// so that Linux and Windows make the same text of the same characters. It
// covers Latin-1, Latin Extended-A and the common punctuation and symbols;
// every form is printable ASCII (a few invisible characters, such as the
// soft hyphen, have the empty form). Nothing for a character without a
// form, for ASCII itself (which needs none) and for a UTF-16 surrogate.
std::optional<std::string_view> AsciiForm(char32_t c);

} // namespace corvella
