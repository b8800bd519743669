#pragma once

#include <windows.h>

#include <string>

namespace corvella::win32 {

// One copy per user: a named shared memory object in the session's
// namespace, named after the user, holding the running copy's window. A
// second start of the same user finds it and asks that window to come
// forward; another user's start has a name of its own (and then meets the
// taken port).
class TSingleCopy final
{
public:
    // The registered message a running copy's window answers by coming forward.
    static UINT BringForwardMessage();
    // name: the object's name (empty: the user's own, in Local\).
    explicit TSingleCopy(std::wstring name = {});
    ~TSingleCopy();
    TSingleCopy(const TSingleCopy &) = delete;
    TSingleCopy &operator=(const TSingleCopy &) = delete;

    // True when another copy of this user runs and has been asked to come
    // forward: this one ends. Otherwise this one is the copy from now on.
    bool AskRunningCopy();
    // The window a later start asks to come forward.
    void SetWindow(HWND window);

private:
    std::wstring m_name;
    HANDLE m_mapping = nullptr;
    void *m_view = nullptr;   // the window's handle, as 64 bits
};

} // namespace corvella::win32
