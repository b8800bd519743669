#include "platform/StopSignals.h"

#include "platform/PlatformError.h"

#include <windows.h>

#include <mutex>

namespace corvella {

namespace {

std::mutex g_mutex;
std::function<void()> *g_onStop = nullptr;
bool g_stopped = false;

// Runs on a thread that the system creates for the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
        const std::lock_guard lock(g_mutex);
        if (g_onStop && !g_stopped) {
            g_stopped = true;
            (*g_onStop)();
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

} // namespace

struct TStopSignals::TNative
{
    std::function<void()> OnStop;
};

TStopSignals::TStopSignals(std::function<void()> onStop) : m_native(std::make_unique<TNative>())
{
    m_native->OnStop = std::move(onStop);
    {
        const std::lock_guard lock(g_mutex);
        if (g_onStop)
            throw EPlatformError("the stop signals are taken already");
        g_onStop = &m_native->OnStop;
        g_stopped = false;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TStopSignals::~TStopSignals()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    const std::lock_guard lock(g_mutex);
    g_onStop = nullptr;
}

} // namespace corvella
