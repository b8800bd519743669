#include "components/ThreadPriority.h"

#include <windows.h>

namespace corvella {

bool SetCurrentThreadPriority(TThreadPriority priority)
{
    int level = THREAD_PRIORITY_NORMAL;
    switch (priority) {
    case TThreadPriority::Idle:
        level = THREAD_PRIORITY_IDLE;
        break;
    case TThreadPriority::Lowest:
        level = THREAD_PRIORITY_LOWEST;
        break;
    case TThreadPriority::Low:
        level = THREAD_PRIORITY_BELOW_NORMAL;
        break;
    case TThreadPriority::Normal:
        level = THREAD_PRIORITY_NORMAL;
        break;
    case TThreadPriority::High:
        level = THREAD_PRIORITY_ABOVE_NORMAL;
        break;
    case TThreadPriority::Highest:
        level = THREAD_PRIORITY_HIGHEST;
        break;
    case TThreadPriority::TimeCritical:
        level = THREAD_PRIORITY_TIME_CRITICAL;
        break;
    case TThreadPriority::Inherit:
        return true;
    }
    return SetThreadPriority(GetCurrentThread(), level) != 0;
}

} // namespace corvella
