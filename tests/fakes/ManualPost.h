#pragma once

// A user-interface thread that tests drive by hand: posted calls wait in a
// locked queue until the test pumps them, in posting order.

#include "platform/Post.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace corvella::testing {

class TManualPost final
{
public:
    TPostFn Fn()
    {
        return [this](std::function<void()> fn) { Post(std::move(fn)); };
    }

    void Post(std::function<void()> fn)
    {
        const std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(fn));
        m_changed.notify_all();
    }

    // Runs what is posted, and what that posts, until nothing is left.
    std::size_t Pump()
    {
        std::size_t ran = 0;
        while (RunOne())
            ++ran;
        return ran;
    }

    // Runs posted calls as they come, for up to limit (or until none comes
    // within it).
    void PumpFor(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            Pump();
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_until(lock, end, [this] { return !m_posted.empty(); }))
                return;
        }
    }

    // Pumps until done() holds or limit has passed; true if it holds.
    bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            Pump();
            if (done())
                return true;
            std::unique_lock lock(m_mutex);
            m_changed.wait_until(lock, std::min(end, std::chrono::steady_clock::now()
                                                         + std::chrono::milliseconds(10)),
                                 [this] { return !m_posted.empty(); });
        }
        return true;
    }

    // Waits, without running anything, until at least count calls are
    // posted or limit has passed; true if they are.
    bool WaitForPending(std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_posted.size() >= count; });
    }

    // Runs the first posted call, if any; true if one ran.
    bool RunOne()
    {
        std::function<void()> fn;
        {
            const std::lock_guard lock(m_mutex);
            if (m_posted.empty())
                return false;
            fn = std::move(m_posted.front());
            m_posted.pop_front();
        }
        fn();
        return true;
    }

    std::size_t Pending() const
    {
        const std::lock_guard lock(m_mutex);
        return m_posted.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_posted;
};

} // namespace corvella::testing
