#pragma once

#include "platform/SettingsStore.h"

#include <string>

namespace corvella::win32 {

// The preferences in the current user's registry, as DWORD values under
// HKEY_CURRENT_USER\Software\Vek Program Settings\Corvella.
class TRegistrySettingsStore final : public ISettingsStore
{
public:
    static constexpr const wchar_t *kKeyPath = L"Software\\Vek Program Settings\\Corvella";

    // keyPath: below HKEY_CURRENT_USER (tests use keys of their own).
    explicit TRegistrySettingsStore(std::wstring keyPath = kKeyPath);
    ~TRegistrySettingsStore() override;   // closes
    TRegistrySettingsStore(const TRegistrySettingsStore &) = delete;
    TRegistrySettingsStore &operator=(const TRegistrySettingsStore &) = delete;

    bool OpenKey() override;
    std::int32_t ReadInteger(const std::string &name) override;
    void WriteInteger(const std::string &name, std::int32_t value) override;
    void CloseKey() override;

private:
    const std::wstring m_keyPath;
    void *m_key = nullptr;   // HKEY; windows.h stays out of this header
};

} // namespace corvella::win32
