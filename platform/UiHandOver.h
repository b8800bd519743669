#pragma once

#include "platform/Post.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace corvella {

// Carries a call from a background thread to the user-interface thread and
// waits until it has run. Every wait can be abandoned, so that the
// user-interface thread can join the background threads at shutdown
// without a deadlock. Synchronisation is std:: only (ThreadSanitizer sees it).
class TUiHandOver final
{
public:
    // Construct on the user-interface thread: calls are posted to it.
    explicit TUiHandOver(TPostFn post);
    ~TUiHandOver();   // abandons
    TUiHandOver(const TUiHandOver &) = delete;
    TUiHandOver &operator=(const TUiHandOver &) = delete;

    // Runs fn on the user-interface thread and returns true once it has
    // returned; on that thread itself it runs fn directly. Returns false,
    // without running fn, once Abandon has been called. An exception fn
    // throws is rethrown to the caller, on the caller's thread.
    bool Run(const std::function<void()> &fn);

    // User-interface thread only: wakes every waiter and refuses further
    // calls. No call handed over earlier runs after this returns; one that
    // is running (Abandon called from inside it) finishes first.
    void Abandon();
    bool Abandoned() const;

private:
    struct TShared;
    std::shared_ptr<TShared> m_shared;
    TPostFn m_post;
};

} // namespace corvella
