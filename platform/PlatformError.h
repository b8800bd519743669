#pragma once

#include <stdexcept>

namespace corvella {

// Raised by the platform services when an operation fails.
class EPlatformError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace corvella
