// rand_s is declared only with this, before the first C header.
#define _CRT_RAND_S
#include <stdlib.h>

#include "cli/System.h"

#include "platform/PlatformError.h"

#include <windows.h>

#include <cerrno>
#include <io.h>
#include <string>

namespace corvella {

int WriteStandardOutput(std::string_view bytes)
{
    while (!bytes.empty()) {
        const unsigned chunk = bytes.size() > 0x10000 ? 0x10000u : static_cast<unsigned>(bytes.size());
        const int written = ::_write(1, bytes.data(), chunk);
        if (written < 0)
            return errno ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

bool StandardInputOpen()
{
    return ::_get_osfhandle(0) != -1;
}

std::uint32_t SystemRandom32()
{
    unsigned value = 0;
    if (::rand_s(&value) != 0)
        throw EPlatformError("no random number from the system");
    return value;
}

} // namespace corvella
