#include "platform/TickSource.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace corvella {

std::uint32_t TSystemTick::Now() const
{
#ifdef _WIN32
    return static_cast<std::uint32_t>(GetTickCount());
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncation to 32 bits is the wrap-around that callers expect.
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u
                    + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
#endif
}

} // namespace corvella
