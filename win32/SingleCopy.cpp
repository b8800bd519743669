#include "win32/SingleCopy.h"

#include <cstdint>

namespace corvella::win32 {

namespace {

// A copy that has just started makes its window within this time.
constexpr DWORD kStartingWaitMs = 3000;
constexpr DWORD kPollMs = 50;

std::wstring UserObjectName()
{
    wchar_t user[257] = {};
    DWORD size = ARRAYSIZE(user);
    if (!GetUserNameW(user, &size))
        user[0] = L'\0';
    std::wstring name = L"Local\\Corvella.OneCopy.";
    for (const wchar_t *c = user; *c != L'\0'; ++c)
        name += *c == L'\\' ? L'_' : *c;   // the namespace's only separator
    return name;
}

} // namespace

UINT TSingleCopy::BringForwardMessage()
{
    static const UINT message = RegisterWindowMessageW(L"Corvella.BringForward");
    return message;
}

TSingleCopy::TSingleCopy(std::wstring name) : m_name(name.empty() ? UserObjectName() : std::move(name))
{
}

TSingleCopy::~TSingleCopy()
{
    if (m_view != nullptr)
        UnmapViewOfFile(m_view);
    if (m_mapping != nullptr)
        CloseHandle(m_mapping);
}

bool TSingleCopy::AskRunningCopy()
{
    m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(std::uint64_t),
                                   m_name.c_str());
    if (m_mapping == nullptr)
        return false;   // no object, no rule: this copy runs
    const bool running = GetLastError() == ERROR_ALREADY_EXISTS;
    m_view = MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(std::uint64_t));
    if (m_view == nullptr || !running)
        return false;
    auto *slot = static_cast<volatile std::uint64_t *>(m_view);
    const DWORD giveUp = GetTickCount() + kStartingWaitMs;
    for (;;) {
        const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*slot));
        if (window != nullptr && IsWindow(window)) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // The running copy may take the foreground: this start was the user's.
            AllowSetForegroundWindow(process);
            PostMessageW(window, BringForwardMessage(), 0, 0);
            return true;
        }
        if (GetTickCount() - giveUp < 0x80000000u)
            return false;   // it never made its window: this copy runs, and meets the port
        Sleep(kPollMs);
    }
}

void TSingleCopy::SetWindow(HWND window)
{
    if (m_view != nullptr)
        *static_cast<volatile std::uint64_t *>(m_view) = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

} // namespace corvella::win32
