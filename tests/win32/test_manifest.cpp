// The application manifest in a built program, corvella.exe or
// corvella-cli.exe (its path the only argument): Windows reads resource 1
// of type RT_MANIFEST at start-up. It must ask for per-monitor DPI
// awareness (v2, and the system-aware form for older Windows), Common
// Controls 6 (visual styles) and name Windows 7 to 11 as supported. And
// the version resource, whose names the firewall prompt and Task Manager
// show.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::wstring g_exe;

std::string ManifestOf(const std::wstring &exe)
{
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        return "(cannot load " + std::to_string(GetLastError()) + ")";
    std::string text = "(no manifest resource)";
    if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        HGLOBAL data = LoadResource(module, resource);
        const auto *bytes = static_cast<const char *>(LockResource(data));
        if (bytes != nullptr)
            text.assign(bytes, SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return text;
}

TEST(Manifest, AsksForTheScaleVisualStylesAndNamesTheSystems)
{
    const std::string manifest = ManifestOf(g_exe);
    for (const char *wanted : {
             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2<",
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true<",
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             "publicKeyToken=\"6595b64144ccf1df\"",
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   // 7
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   // 8
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   // 8.1
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",   // 10 and 11
             "<requestedExecutionLevel level=\"asInvoker\"",
         })
        EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted << "\nin:\n" << manifest;
}

// A string of the version resource's US English, Unicode block.
std::wstring VersionString(const std::wstring &exe, const wchar_t *name)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size == 0)
        return L"(no version resource)";
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, data.data()))
        return L"(unreadable version resource)";
    wchar_t *value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void **>(&value), &length) || length == 0)
        return L"(none)";
    return std::wstring(value, length - 1);
}

TEST(Version, NamesTheProductTheCompanyAndTheProgram)
{
    const std::wstring file = g_exe.substr(g_exe.find_last_of(L"/\\") + 1);
    const std::wstring program = file.substr(0, file.size() - 4);   // without ".exe"
    EXPECT_EQ(VersionString(g_exe, L"ProductName"), L"Corvella");
    EXPECT_EQ(VersionString(g_exe, L"CompanyName"), L"The Corvella developers");
    EXPECT_EQ(VersionString(g_exe, L"OriginalFilename"), file);
    EXPECT_EQ(VersionString(g_exe, L"InternalName"), program);
    const std::wstring description = VersionString(g_exe, L"FileDescription");
    EXPECT_EQ(description.rfind(L"Corvella LAN chat", 0), 0u) << std::string(description.begin(), description.end());
    EXPECT_EQ(VersionString(g_exe, L"FileVersion"), VersionString(g_exe, L"ProductVersion"));
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: manifest_tests CORVELLA_EXE\n");
        return 2;
    }
    // A Unix path reaches wine's programs as it is; its Z: drive is /.
    g_exe = argv[1];
    if (!g_exe.empty() && g_exe[0] == L'/')
        g_exe = L"Z:" + g_exe;
    return RUN_ALL_TESTS();
}
