#pragma once

#include <stdexcept>

namespace corvella {

// Raised by the platform services when an operation fails.
class EPlatformError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Raised when the port is bound already, by another copy on this machine:
// the one failure a terminal front-end reports with a status of its own.
class EPortInUse : public EPlatformError
{
public:
    using EPlatformError::EPlatformError;
};

} // namespace corvella
