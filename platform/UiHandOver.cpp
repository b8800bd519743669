#include "platform/UiHandOver.h"

#include <exception>
#include <thread>

namespace corvella {

struct TUiHandOver::TShared
{
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Abandoned = false;
    std::thread::id UiThread = std::this_thread::get_id();
};

namespace {

struct TCall
{
    bool Running = false;
    bool Finished = false;
    std::exception_ptr Error;
};

} // namespace

TUiHandOver::TUiHandOver(TPostFn post)
    : m_shared(std::make_shared<TShared>()),
      m_post(std::move(post))
{
}

TUiHandOver::~TUiHandOver()
{
    Abandon();
}

bool TUiHandOver::Run(const std::function<void()> &fn)
{
    const std::shared_ptr<TShared> shared = m_shared;
    if (std::this_thread::get_id() == shared->UiThread) {
        {
            std::lock_guard lock(shared->Mutex);
            if (shared->Abandoned)
                return false;
        }
        fn();
        return true;
    }

    auto call = std::make_shared<TCall>();
    std::unique_lock lock(shared->Mutex);
    if (shared->Abandoned)
        return false;
    // Posted under the lock: Abandon cannot slip in between the check and
    // the post.
    m_post(
        [shared, call, &fn] {
            {
                std::lock_guard inner(shared->Mutex);
                // After Abandon the waiter may be gone, and fn with it.
                if (shared->Abandoned)
                    return;
                call->Running = true;
            }
            std::exception_ptr error;
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard inner(shared->Mutex);
            call->Running = false;
            call->Finished = true;
            call->Error = error;
            shared->Changed.notify_all();
        });

    // A call that is already running when Abandon comes (re-entrantly,
    // from inside fn) is waited for: fn refers to this caller's stack.
    shared->Changed.wait(lock, [&] {
        return call->Finished || (shared->Abandoned && !call->Running);
    });
    if (!call->Finished)
        return false;
    if (call->Error)
        std::rethrow_exception(call->Error);
    return true;
}

void TUiHandOver::Abandon()
{
    std::lock_guard lock(m_shared->Mutex);
    m_shared->Abandoned = true;
    m_shared->Changed.notify_all();
}

bool TUiHandOver::Abandoned() const
{
    std::lock_guard lock(m_shared->Mutex);
    return m_shared->Abandoned;
}

} // namespace corvella
