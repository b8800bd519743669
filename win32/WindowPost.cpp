/*
 * Carries functions from any thread to the window's thread as posted messages. The function given
 * out by Function posts a heap copy under the lock; Receive takes it over, puts it in m_waiting,
 * and RunWaiting runs the line from the front. OnTimer resumes a line that gave way to input or
 * paint. The lock guards the window handle in TShared, while the line, the timer flag and the call
 * depth belong to the window's thread alone.
 */
#include "win32/WindowPost.h"

#include "components/Faults.h"

#include <mutex>
#include <utility>

namespace corvella::win32 {

namespace {

// Input or paint that the system would hand out after posted messages.
bool InputOrPaintWaiting()
{
    return HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT)) != 0;
}

} // namespace

// Owned jointly with the functions given out, so one called after this object has gone still finds
// a lock and a null window, and drops its call.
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
    m_window = window;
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
        // Once this is null nothing more can be posted, so the loop below finds all that is left
        // in the queue.
        window = std::exchange(m_shared->Window, nullptr);
    }
    m_waiting.clear();
    if (window == nullptr)
        return;
    if (m_timerSet)
        KillTimer(window, kTimerId);
    m_timerSet = false;
    MSG message;
    while (PeekMessageW(&message, window, kMessage, kMessage, PM_REMOVE))
        delete reinterpret_cast<TCall *>(message.lParam);
}

void TWindowPost::SetAfterCall(std::function<void()> afterCall)
{
    m_afterCall = std::move(afterCall);
}

void TWindowPost::Receive(LPARAM lParam)
{
    // Takes ownership first, so the early return below frees the call as well.
    std::unique_ptr<TCall> call(reinterpret_cast<TCall *>(lParam));
    {
        const std::lock_guard<std::mutex> lock(m_shared->Lock);
        if (m_shared->Window == nullptr)
            return;   // closed: freed without running
    }
    m_waiting.push_back(std::move(call));
    RunWaiting(false);
}

bool TWindowPost::OnTimer(WPARAM timerId)
{
    if (timerId != kTimerId)
        return false;
    KillTimer(m_window, kTimerId);
    // Cleared before the line moves, so that RunWaiting can set the timer again.
    m_timerSet = false;
    RunWaiting(true);
    return true;
}

void TWindowPost::RunWaiting(bool fromTimer)
{
    bool mayRun = fromTimer;
    while (!m_waiting.empty()) {
        if (!mayRun && InputOrPaintWaiting()) {
            if (!m_timerSet && m_window != nullptr)
                m_timerSet = SetTimer(m_window, kTimerId, USER_TIMER_MINIMUM, nullptr) != 0;
            if (m_timerSet)
                return;
            // No timer to come back from: run on rather than stall.
        }
        // The timer's free pass covers one call; the next one checks for input again.
        mayRun = false;
        // Taken out of the line before it runs: a call with a message loop of its own can come
        // back into Receive and change m_waiting.
        const std::unique_ptr<TCall> call = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_callDepth;
        try {
            (*call)();
        } catch (...) {
            // nothing may unwind through the system's message dispatch
            NoteCurrentFault(TFaultSite::WindowCall);
        }
        --m_callDepth;
        if (m_afterCall)
            m_afterCall();
    }
}

} // namespace corvella::win32
