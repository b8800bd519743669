#pragma once

#include <cstdint>

namespace corvella {

// Milliseconds since start, unsigned 32-bit, wrapping. Compare ticks only
// through unsigned differences.
class ITickSource
{
public:
    virtual ~ITickSource() = default;
    virtual std::uint32_t Now() const = 0;
};

// GetTickCount on Windows, the monotonic clock elsewhere.
class TSystemTick final : public ITickSource
{
public:
    std::uint32_t Now() const override;
};

} // namespace corvella
