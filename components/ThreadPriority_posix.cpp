#include "components/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>

namespace corvella {

bool SetCurrentThreadPriority(TThreadPriority priority)
{
    if (priority == TThreadPriority::Inherit)
        return true;
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
        return false;
#ifdef SCHED_IDLE
    if (priority == TThreadPriority::Idle) {
        param.sched_priority = 0;
        return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
    }
    // Leaving the idle class again: back to the ordinary one.
    if (policy == SCHED_IDLE)
        policy = SCHED_OTHER;
#endif
    // Spread over the policy's range (a single value for the ordinary
    // time-sharing policy, where the levels change nothing).
    const int low = sched_get_priority_min(policy);
    const int high = sched_get_priority_max(policy);
    if (low < 0 || high < 0)
        return false;
    const int level = static_cast<int>(priority);   // Idle 0 .. TimeCritical 6
    param.sched_priority = low + (high - low) * level / 6;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

} // namespace corvella
