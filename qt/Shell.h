#pragma once

#include <QString>

class QWidget;

namespace corvella {

// The system shell: asks the desktop to open a document.
class IShell
{
public:
    virtual ~IShell() = default;
    virtual bool FileExists(const QString &path) const = 0;
    // showCommand follows the Windows SW_* values (0 hidden, 1 normal);
    // other platforms ignore it. False: the system could not open the file
    // (no program is set up for it).
    virtual bool Open(QWidget *owner, const QString &verb, const QString &file,
                      const QString &parameters, const QString &directory, int showCommand) = 0;
};

// The system's default beep.
class IBeeper
{
public:
    virtual ~IBeeper() = default;
    virtual void Beep() = 0;
};

} // namespace corvella
