#pragma once

#include <windows.h>

#include <string>

namespace corvella::win32 {

// The full path of the running executable.
std::wstring OwnExecutablePath();
// The folder that holds it, without a trailing backslash.
std::wstring OwnExecutableFolder();
bool IsFile(const std::wstring &path);

// The full path of "manual.html" in the current folder, else beside the
// executable; empty when neither holds one.
std::wstring FindManual();
// Asks the shell to open the file, hidden show command; the result is
// not checked (the shell reports its own failures, if any).
void OpenWithShell(HWND owner, const std::wstring &file);

} // namespace corvella::win32
