// Prints what a Windows shortcut (.lnk) starts, for the package test:
//   shortcut_probe FILE.lnk  ->  "target=<path>" and "folder=<working folder>"
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

// Loads the shortcut through the shell's own COM object and prints its target and working folder
// as UTF-8. Utf8 first asks for the size, which counts the terminating NUL, then converts and cuts
// that NUL off. A failed conversion gives size 0, so one byte is made and cut, and the result is
// an empty string.
std::string Utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    bytes.resize(bytes.size() - 1);
    return bytes;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::puts("usage: shortcut_probe FILE.lnk");
        return 2;
    }
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    IShellLinkW *link = nullptr;
    IPersistFile *file = nullptr;
    wchar_t target[MAX_PATH] = {};
    wchar_t folder[MAX_PATH] = {};
    // Each step needs the one before it, so the chain stops at the first failure and leaves later
    // pointers null for the checks below.
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void **>(&link)))
              && SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))
              && SUCCEEDED(file->Load(argv[1], STGM_READ))
              && SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, 0))
              && SUCCEEDED(link->GetWorkingDirectory(folder, MAX_PATH));
    if (ok)
        std::printf("target=%s\nfolder=%s\n", Utf8(target).c_str(), Utf8(folder).c_str());
    if (file)
        file->Release();
    if (link)
        link->Release();
    // Comes after both releases, because COM must stay initialised while its interfaces are held.
    CoUninitialize();
    return ok ? 0 : 1;
}
