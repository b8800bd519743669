/*
 * Finds the program's own path and its manual, and opens files through the shell. FindManual tries
 * the current folder first and then the executable's folder, and its result is what OpenWithShell
 * is meant to be given.
 */
#include "win32/Shell.h"

#include "core/Presentation.h"
#include "win32/Text.h"

#include <shellapi.h>

#include <vector>

namespace corvella::win32 {

std::wstring OwnExecutablePath()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        // A path that does not fit is cut off and the buffer's full size is returned, so only a
        // smaller length proves the path complete. The buffer grows from 260 to 520 characters and
        // so on until it fits.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size())
            return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

std::wstring OwnExecutableFolder()
{
    const std::wstring path = OwnExecutablePath();
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool IsFile(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring FindManual()
{
    const std::wstring name = WideFromBytes(std::string(kManualFile));
    if (IsFile(name)) {
        // In full: the shell would look beside the program first.
        std::vector<wchar_t> full(MAX_PATH);
        const DWORD length = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // If the full path cannot be had or does not fit, the relative name is still usable.
        return length > 0 && length < full.size() ? std::wstring(full.data(), length) : name;
    }
    // A Start menu entry or a double-click may start the program elsewhere.
    const std::wstring beside = OwnExecutableFolder() + L"\\" + name;
    return IsFile(beside) ? beside : std::wstring();
}

void OpenWithShell(HWND owner, const std::wstring &file)
{
    ShellExecuteW(owner, L"open", file.c_str(), nullptr, nullptr, SW_HIDE);
}

} // namespace corvella::win32
