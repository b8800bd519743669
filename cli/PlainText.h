#pragma once

#include <string>
#include <string_view>

namespace corvella {

// text as a terminal may show it: every byte below 32, 127 and every byte
// above it is written as an escape, \t \n \r \e for those four, \xHH
// (two lower-case hex digits) for the others, and the backslash itself as
// \\, so that the escapes read back unambiguously. One received line stays
// one line of output, and no byte from the network acts on the terminal.
std::string PlainText(std::string_view text);

} // namespace corvella
