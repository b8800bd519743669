#pragma once

namespace corvella {

// The seven levels a thread can be given, lowest first, and "keep the
// creator's" (Inherit), which sets nothing.
enum class TThreadPriority { Idle, Lowest, Low, Normal, High, Highest, TimeCritical, Inherit };

// Gives the calling thread priority; false when the system refused it. One
// implementation file per platform.
bool SetCurrentThreadPriority(TThreadPriority priority);

} // namespace corvella
