#pragma once

#include "qt/Shell.h"

namespace corvella::qt {

// The desktop's handler for the file.
class TQtShell final : public IShell
{
public:
    // True for a regular file only (a directory of that name is not a document).
    bool FileExists(const QString &path) const override;
    bool Open(const QString &file) override;
};

} // namespace corvella::qt
