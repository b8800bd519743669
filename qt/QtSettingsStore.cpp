/*
 * Keeps named 32-bit integers in a QSettings file, treating the file as a key that is opened, used
 * and closed. OpenKey makes the QSettings, creates a missing file and holds the object only once
 * its checks pass; ReadInteger and WriteInteger throw EPlatformError while none is held. A failed
 * open is a plain false, whereas a failed read or write is an exception that names the setting.
 */
#include "qt/QtSettingsStore.h"

#include "platform/PlatformError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace corvella::qt {

namespace {

const char *const kOrganisation = "Vek Program Settings";
const char *const kApplication = "Corvella";

std::string Quoted(const std::string &name)
{
    return "'" + name + "'";
}

// A configuration file that exists stands for a key that exists.
bool EnsureFileExists(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.isFile();
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QFile file(path);
    // Append creates the file when it is missing, and does not truncate one that appeared after
    // the check above.
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
}

std::string Describe(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return "no error";
    case QSettings::AccessError:
        return "access denied";
    case QSettings::FormatError:
        return "format error";
    }
    return "unknown error";
}

} // namespace

TQtSettingsStore::TQtSettingsStore() = default;

TQtSettingsStore::TQtSettingsStore(const QString &filePath) : m_filePath(filePath)
{
}

TQtSettingsStore::~TQtSettingsStore() = default;

std::unique_ptr<QSettings> TQtSettingsStore::MakeSettings() const
{
    if (!m_filePath.isEmpty())
        return std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       kOrganisation, kApplication);
}

bool TQtSettingsStore::OpenKey()
{
    // The held key is dropped first, so a failed open leaves the store closed.
    m_key.reset();
    auto key = MakeSettings();
    if (!EnsureFileExists(key->fileName()))
        return false;
    if (!key->isWritable() || key->status() != QSettings::NoError)
        return false;
    m_key = std::move(key);
    return true;
}

std::int32_t TQtSettingsStore::ReadInteger(const std::string &name)
{
    if (!m_key)
        throw EPlatformError("cannot read setting " + Quoted(name) + ": the key is not open");
    // A name that is not there gives an invalid QVariant, which keeps a missing setting apart from
    // a stored 0.
    const QVariant value = m_key->value(QString::fromStdString(name));
    if (!value.isValid())
        throw EPlatformError("setting " + Quoted(name) + " is missing");
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    // A DWORD above the signed range reads as its two's complement.
    if (!ok || number < std::numeric_limits<std::int32_t>::min()
        || number > std::numeric_limits<std::uint32_t>::max())
        throw EPlatformError("setting " + Quoted(name) + " is not an integer");
    // The step through unsigned wraps: 4294967295 becomes -1, and a stored -1 stays -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
}

void TQtSettingsStore::WriteInteger(const std::string &name, std::int32_t value)
{
    if (!m_key)
        throw EPlatformError("cannot write setting " + Quoted(name) + ": the key is not open");
    m_key->setValue(QString::fromStdString(name), static_cast<int>(value));
    // setValue changes only the copy in memory; sync writes it out now, so that status can report
    // a failed write to this caller.
    m_key->sync();
    if (const QSettings::Status status = m_key->status(); status != QSettings::NoError)
        throw EPlatformError("cannot write setting " + Quoted(name) + ": " + Describe(status));
}

void TQtSettingsStore::CloseKey()
{
    m_key.reset();
}

} // namespace corvella::qt
