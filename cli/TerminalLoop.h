#pragma once

#include "platform/Post.h"

#include <chrono>
#include <functional>
#include <memory>

namespace corvella {

// The terminal front-end's user-interface thread: a locked queue of posted
// calls and a condition variable. The thread that calls Run is the
// user-interface thread; Post and Quit may come from any thread (the
// listener, the timer's worker, the signal watcher).
class TTerminalLoop final
{
public:
    TTerminalLoop();
    ~TTerminalLoop();   // later posts are dropped
    TTerminalLoop(const TTerminalLoop &) = delete;
    TTerminalLoop &operator=(const TTerminalLoop &) = delete;

    // Posts fn, to run in posting order. After the loop is gone (or has
    // quit) fn is dropped, never run.
    TPostFn PostFn() const;
    void Post(std::function<void()> fn) const;

    // Runs posted calls until Quit, or until timeout has passed. Returns
    // true when Quit ended it.
    bool Run();
    bool RunFor(std::chrono::milliseconds timeout);

    // Any thread. Run returns once the call that is running (if any) ends;
    // what is still queued is dropped.
    void Quit();

private:
    struct TShared;
    bool RunUntil(std::chrono::steady_clock::time_point deadline, bool bounded);

    std::shared_ptr<TShared> m_shared;
};

} // namespace corvella
