#pragma once

#include "qt/Shell.h"

namespace corvella {

// ShellExecuteW on Windows; elsewhere the desktop's handler for the file.
class TQtShell final : public IShell
{
public:
    // True for a regular file only (a directory of that name is not a document).
    bool FileExists(const QString &path) const override;
    bool Open(QWidget *owner, const QString &verb, const QString &file, const QString &parameters,
              const QString &directory, int showCommand) override;
};

} // namespace corvella
