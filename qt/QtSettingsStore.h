#pragma once

#include "platform/SettingsStore.h"

#include <QSettings>

#include <memory>

namespace corvella::qt {

// The preferences key in QSettings: the current user's configuration file
// ("Vek Program Settings/Corvella"); the file standing for the key.
class TQtSettingsStore final : public ISettingsStore
{
public:
    TQtSettingsStore();
    // An INI file at filePath instead of the native store.
    explicit TQtSettingsStore(const QString &filePath);
    ~TQtSettingsStore() override;
    TQtSettingsStore(const TQtSettingsStore &) = delete;
    TQtSettingsStore &operator=(const TQtSettingsStore &) = delete;

    bool OpenKey() override;
    std::int32_t ReadInteger(const std::string &name) override;
    void WriteInteger(const std::string &name, std::int32_t value) override;
    void CloseKey() override;

private:
    std::unique_ptr<QSettings> MakeSettings() const;

    const QString m_filePath;   // empty: the native store
    std::unique_ptr<QSettings> m_key;
};

} // namespace corvella::qt
