/*
 * Checks for documents and hands them to the desktop as file URLs, resolving a relative name
 * against the current folder.
 */
#include "qt/QtShell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace corvella::qt {

bool TQtShell::FileExists(const QString &path) const
{
    return QFileInfo(path).isFile();
}

bool TQtShell::Open(const QString &file)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::current().absoluteFilePath(file)));
}

} // namespace corvella::qt
