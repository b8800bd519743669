#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvella {

// text as a JSON string, quotes included. Text is single-byte: a byte of
// 0x80 or more is the Latin-1 character of that code, written \u00XX, so
// the output is plain ASCII whatever arrives.
std::string JsonString(std::string_view text);

// "2026-12-21T03:04:05.678Z": UTC, milliseconds.
std::string IsoTime(std::chrono::system_clock::time_point time);

} // namespace corvella
