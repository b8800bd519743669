/*
 * Reads the first two numbers of the version stored in the running program's own file; each step
 * that fails returns an empty result.
 */
#include "win32/FileVersion.h"

#include "win32/Shell.h"

#include <windows.h>

#include <vector>

namespace corvella::win32 {

TFileVersion ReadOwnFileVersion()
{
    const std::wstring path = OwnExecutablePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return {};
    VS_FIXEDFILEINFO *info = nullptr;
    UINT infoSize = 0;
    // The pointer received leads into data, so the buffer must outlive its use.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&info), &infoSize)
        || info == nullptr || infoSize < sizeof *info)
        return {};
    return {HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS)};
}

} // namespace corvella::win32
