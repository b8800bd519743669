#include "win32/WindowPost.h"

#include <functional>
#include <mutex>
#include <utility>

namespace corvella::win32 {

using TCall = std::function<void()>;

struct TWindowPost::TShared
{
    std::mutex Lock;
    HWND Window = nullptr;
};

TWindowPost::TWindowPost() : m_shared(std::make_shared<TShared>()) {}

TWindowPost::~TWindowPost()
{
    Close();
}

void TWindowPost::Attach(HWND window)
{
    const std::lock_guard<std::mutex> lock(m_shared->Lock);
    m_shared->Window = window;
}

TPostFn TWindowPost::Function() const
{
    return [shared = m_shared](std::function<void()> fn) {
        auto call = std::make_unique<TCall>(std::move(fn));
        const std::lock_guard<std::mutex> lock(shared->Lock);
        // Under the lock: Close cannot drain between the check and the post.
        if (shared->Window != nullptr
            && PostMessageW(shared->Window, kMessage, 0, reinterpret_cast<LPARAM>(call.get())))
            call.release();   // the message owns it now
    };
}

void TWindowPost::Close()
{
    HWND window = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_shared->Lock);
        window = std::exchange(m_shared->Window, nullptr);
    }
    if (window == nullptr)
        return;
    MSG message;
    while (PeekMessageW(&message, window, kMessage, kMessage, PM_REMOVE))
        delete reinterpret_cast<TCall *>(message.lParam);
}

void TWindowPost::Run(LPARAM lParam)
{
    const std::unique_ptr<TCall> call(reinterpret_cast<TCall *>(lParam));
    try {
        (*call)();
    } catch (...) {
        // nothing may unwind through the system's message dispatch
    }
}

} // namespace corvella::win32
