#include "cli/TerminalLoop.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace corvella {

struct TTerminalLoop::TShared
{
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Queue;
    bool Quit = false;
    bool Gone = false;

    void Post(std::function<void()> fn)
    {
        {
            const std::lock_guard lock(Mutex);
            if (Gone || Quit)
                return;
            Queue.push_back(std::move(fn));
        }
        Wake.notify_one();
    }
};

TTerminalLoop::TTerminalLoop() : m_shared(std::make_shared<TShared>())
{
}

TTerminalLoop::~TTerminalLoop()
{
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(m_shared->Mutex);
        m_shared->Gone = true;
        dropped.swap(m_shared->Queue);
    }
    // dropped's calls are destroyed here, outside the lock: they may own
    // things whose destructors post.
}

TPostFn TTerminalLoop::PostFn() const
{
    // A weak reference: a post function kept by a thread that outlives the
    // loop drops its calls instead of keeping the queue alive.
    std::weak_ptr<TShared> weak = m_shared;
    return [weak](std::function<void()> fn) {
        if (const auto shared = weak.lock())
            shared->Post(std::move(fn));
    };
}

void TTerminalLoop::Post(std::function<void()> fn) const
{
    m_shared->Post(std::move(fn));
}

bool TTerminalLoop::Run()
{
    return RunUntil({}, false);
}

bool TTerminalLoop::RunFor(std::chrono::milliseconds timeout)
{
    return RunUntil(std::chrono::steady_clock::now() + timeout, true);
}

void TTerminalLoop::Quit()
{
    {
        const std::lock_guard lock(m_shared->Mutex);
        m_shared->Quit = true;
    }
    m_shared->Wake.notify_all();
}

bool TTerminalLoop::RunUntil(std::chrono::steady_clock::time_point deadline, bool bounded)
{
    TShared &shared = *m_shared;
    std::deque<std::function<void()>> batch;
    for (;;) {
        {
            std::unique_lock lock(shared.Mutex);
            const auto ready = [&] { return shared.Quit || !shared.Queue.empty(); };
            if (bounded) {
                if (!shared.Wake.wait_until(lock, deadline, ready))
                    return false;
            } else {
                shared.Wake.wait(lock, ready);
            }
            if (shared.Quit) {
                batch.swap(shared.Queue);
                lock.unlock();
                batch.clear();
                return true;
            }
            batch.swap(shared.Queue);
        }
        while (!batch.empty()) {
            std::function<void()> fn = std::move(batch.front());
            batch.pop_front();
            fn();
            // A Quit from inside a call takes effect before the next one.
            bool quit = false;
            {
                const std::lock_guard lock(shared.Mutex);
                quit = shared.Quit;
            }
            if (quit)
                batch.clear();
        }
    }
}

} // namespace corvella
