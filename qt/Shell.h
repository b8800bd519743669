#pragma once

#include <QString>

namespace corvella::qt {

// The system shell: asks the desktop to open a document.
class IShell
{
public:
    virtual ~IShell() = default;
    virtual bool FileExists(const QString &path) const = 0;
    // file: relative to the current folder, or absolute. False: the system
    // could not open it (no program is set up for it).
    virtual bool Open(const QString &file) = 0;
};

// The system's default beep.
class IBeeper
{
public:
    virtual ~IBeeper() = default;
    virtual void Beep() = 0;
};

} // namespace corvella::qt
