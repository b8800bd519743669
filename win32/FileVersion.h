#pragma once

#include <cstdint>

namespace corvella {

struct TFileVersion
{
    std::uint16_t Major = 0xFFFF;
    std::uint16_t Minor = 0xFFFF;
};

// The running executable's file version (its VERSIONINFO resource), most
// significant 32 bits. Without version information both numbers are 65535.
TFileVersion ReadOwnFileVersion();

} // namespace corvella
