#pragma once

#include <cstddef>
#include <cstdint>

// The errors that are caught and by design go no further: a handler's
// exception that must not end a thread, a datagram whose handling failed,
// a stored value that cannot be read. Each place that drops one notes it
// here, so that tests and benchmarks can see that it happened and a
// developer can have it logged.
namespace corvella {

enum class TFaultSite : std::size_t {
    TimerHandler,      // the timer's worker: its handler threw
    ReadHandler,       // the listener: the read handler threw, its burst ends
    QueueTurn,         // the read queue: the turn's handler threw, the turn ends
    QueueCall,         // the read queue: a call posted after the queued datagrams threw
    Datagram,          // the core: handling one received datagram failed
    Sweep,             // the core: one sweep of the target list failed
    StoredValue,       // the core: a stored preference could not be read, the reading ends
    StoredPlace,       // the core: the window's stored place was not whole, the default is taken
    SegmentBroadcast,  // the bridge: the segment's socket refused a datagram
    WindowCall,        // the Win32 window: a posted call threw
    Count
};

const char *FaultSiteName(TFaultSite site);

// Counts one dropped error at site and hands it to the hook. Any thread.
void NoteFault(TFaultSite site, const char *what) noexcept;
// The same with what the exception being handled says (inside a catch block).
void NoteCurrentFault(TFaultSite site) noexcept;
// How many were dropped at site since the program started. Any thread.
std::uint64_t FaultCount(TFaultSite site) noexcept;

// The debug log hook: called for every noted fault, on the thread that
// caught it and possibly under that place's lock, so it must only record
// or print. Null: none, the default.
using TFaultHook = void (*)(TFaultSite site, const char *what);
void SetFaultHook(TFaultHook hook) noexcept;

} // namespace corvella
