#pragma once

#include "core/Presentation.h"

namespace corvella::win32 {

// The running executable's file version (its VERSIONINFO resource), most
// significant 32 bits. Without version information both numbers are 65535.
TFileVersion ReadOwnFileVersion();

} // namespace corvella::win32
