#pragma once

#include "platform/Post.h"

#include <windows.h>

#include <memory>

namespace corvella::win32 {

// The front-end's post function: PostMessage to the main window, one
// message per call, each carrying its own heap copy of the function. Once
// closed (the window is being destroyed) further posts are dropped, and
// what was still queued is freed without running.
class TWindowPost final
{
public:
    static constexpr UINT kMessage = WM_APP + 1;

    TWindowPost();
    ~TWindowPost();   // closes
    TWindowPost(const TWindowPost &) = delete;
    TWindowPost &operator=(const TWindowPost &) = delete;

    // User-interface thread: posts go to window from now on.
    void Attach(HWND window);
    // Any thread; valid as long as anyone holds it (it holds the state).
    TPostFn Function() const;
    // User-interface thread: refuses further posts and frees what is queued.
    void Close();

    // The window procedure's part for kMessage: runs the posted function
    // (an exception it throws ends that call only) and frees it.
    static void Run(LPARAM lParam);

private:
    struct TShared;
    std::shared_ptr<TShared> m_shared;
};

} // namespace corvella::win32
