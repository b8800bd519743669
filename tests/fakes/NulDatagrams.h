#pragma once

#include "platform/UdpEndpoint.h"
#include "wire/Frame.h"

#include <string>
#include <vector>

namespace corvella::testing {

// Two lines arriving together, the first with a NUL in its text: a pasted
// cp1252 "€" (0x80) goes out as it is and unpacks to 0x00. Both windows
// must show them as kNulLinesShown: the NUL as its placeholder, "¤" (and
// the "," after it as "-": the packing carries the byte's eighth bit over).
inline std::vector<TDatagram> NulDatagrams()
{
    return {{SeptetPack(std::string(kMagicWord) + "|M|7|ALPHA||costs 5 \x80, paid"), "10.0.0.1"},
            {SeptetPack(std::string(kMagicWord) + "|M|8|ALPHA||next line"), "10.0.0.1"}};
}

inline const std::vector<std::string> kNulLinesShown = {"ALPHA: costs 5 \xA4- paid", "ALPHA: next line"};

} // namespace corvella::testing
