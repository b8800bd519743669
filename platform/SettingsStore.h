#pragma once

#include <cstdint>
#include <string>

namespace corvella {

// The per-user key that holds the four preferences.
class ISettingsStore
{
public:
    virtual ~ISettingsStore() = default;
    // Opens the key for reading and writing, creating it if missing.
    // Returns false when it cannot be opened so (e.g. it is read-only).
    virtual bool OpenKey() = 0;
    // Throws EPlatformError when the value is missing or not an integer.
    virtual std::int32_t ReadInteger(const std::string &name) = 0;
    // Throws EPlatformError when the value cannot be written.
    virtual void WriteInteger(const std::string &name, std::int32_t value) = 0;
    virtual void CloseKey() = 0;
};

} // namespace corvella
