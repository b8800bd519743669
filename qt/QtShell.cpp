#include "qt/QtShell.h"

#include <QDir>
#include <QFileInfo>

#ifdef _WIN32
#include <QWidget>
#include <windows.h>
#include <shellapi.h>
#else
#include <QDesktopServices>
#include <QUrl>
#endif

namespace corvella {

bool TQtShell::FileExists(const QString &path) const
{
    return QFileInfo(path).isFile();
}

bool TQtShell::Open(QWidget *owner, const QString &verb, const QString &file,
                    const QString &parameters, const QString &directory, int showCommand)
{
#ifdef _WIN32
    const auto orNull = [](const std::wstring &text) { return text.empty() ? nullptr : text.c_str(); };
    const std::wstring wideVerb = verb.toStdWString();
    const std::wstring wideFile = file.toStdWString();
    const std::wstring wideParameters = parameters.toStdWString();
    const std::wstring wideDirectory = directory.toStdWString();
    const HWND window = owner ? reinterpret_cast<HWND>(owner->window()->winId()) : nullptr;
    // Above 32 is success; smaller values are error codes.
    const auto result = ShellExecuteW(window, orNull(wideVerb), wideFile.c_str(), orNull(wideParameters),
                                      orNull(wideDirectory), showCommand);
    return reinterpret_cast<INT_PTR>(result) > 32;
#else
    Q_UNUSED(owner);
    Q_UNUSED(verb);
    Q_UNUSED(parameters);
    Q_UNUSED(showCommand);
    const QDir base = directory.isEmpty() ? QDir::current() : QDir(directory);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(base.absoluteFilePath(file)));
#endif
}

} // namespace corvella
