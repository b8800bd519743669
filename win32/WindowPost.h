#pragma once

#include "platform/Post.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>

namespace corvella::win32 {

// The front-end's post function: PostMessage to the main window, one
// message per call, each carrying its own heap copy of the function. Once
// closed (the window is being destroyed) further posts are dropped, and
// what was still queued is freed without running.
//
// The system hands posted messages out before input and paint, so a
// stream of posted calls (read turns, each posting the next) would keep
// keystrokes and repaints waiting until it dries up. A posted call that
// arrives while input or paint is waiting therefore waits in line here,
// and the line moves on from a short timer, whose message comes after
// both; calls still run one at a time in posting order.
class TWindowPost final
{
public:
    static constexpr UINT kMessage = WM_APP + 1;
    static constexpr UINT_PTR kTimerId = 0x7057;

    TWindowPost();
    ~TWindowPost();   // closes
    TWindowPost(const TWindowPost &) = delete;
    TWindowPost &operator=(const TWindowPost &) = delete;

    // User-interface thread: posts go to window from now on.
    void Attach(HWND window);
    // Any thread; valid as long as anyone holds it (it holds the state).
    TPostFn Function() const;
    // User-interface thread: refuses further posts and frees what is queued
    // or waiting.
    void Close();

    // User-interface thread: runs after every posted call (the window ends
    // a batch of changes there).
    void SetAfterCall(std::function<void()> afterCall);
    // User-interface thread: a posted call is running (its after-call will come).
    bool InCall() const { return m_callDepth > 0; }

    // The window procedure's part for kMessage: takes the posted call into
    // the line and runs what may run now. A call that throws ends only
    // itself.
    void Receive(LPARAM lParam);
    // The window procedure's part for WM_TIMER: true if it was this post's
    // timer (the line then moves on).
    bool OnTimer(WPARAM timerId);

private:
    using TCall = std::function<void()>;
    // fromTimer: the first call runs whatever waits, so that the line
    // always moves.
    void RunWaiting(bool fromTimer);

    struct TShared;
    std::shared_ptr<TShared> m_shared;
    HWND m_window = nullptr;
    std::deque<std::unique_ptr<TCall>> m_waiting;
    bool m_timerSet = false;
    int m_callDepth = 0;   // a call may run a nested message loop
    std::function<void()> m_afterCall;
};

} // namespace corvella::win32
