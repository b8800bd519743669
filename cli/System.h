#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvella {

// The few system calls of the terminal front-end, one file per platform.

// Writes all of bytes to standard output (file descriptor 1, below the C
// library's buffer, so that a writer blocked here holds no lock that the
// process's exit needs). Blocks as long as the output does. Returns 0, or
// the errno of the failure.
int WriteStandardOutput(std::string_view bytes);

// False when standard input is closed (not even a file descriptor): the
// next socket would take its number.
bool StandardInputOpen();

// 32 bits from the system's random source; throws EPlatformError.
std::uint32_t SystemRandom32();

} // namespace corvella
