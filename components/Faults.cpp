#include "components/Faults.h"

#include <array>
#include <atomic>
#include <exception>

namespace corvella {

namespace {

std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(TFaultSite::Count)> gCounts{};
std::atomic<TFaultHook> gHook{nullptr};

} // namespace

const char *FaultSiteName(TFaultSite site)
{
    switch (site) {
    case TFaultSite::TimerHandler:
        return "timer handler";
    case TFaultSite::ReadHandler:
        return "read handler";
    case TFaultSite::QueueTurn:
        return "read turn";
    case TFaultSite::QueueCall:
        return "queued call";
    case TFaultSite::Datagram:
        return "datagram";
    case TFaultSite::Sweep:
        return "sweep";
    case TFaultSite::StoredValue:
        return "stored value";
    case TFaultSite::StoredPlace:
        return "stored place";
    case TFaultSite::SegmentBroadcast:
        return "segment broadcast";
    case TFaultSite::WindowCall:
        return "window call";
    case TFaultSite::Count:
        break;
    }
    return "?";
}

void NoteFault(TFaultSite site, const char *what) noexcept
{
    const auto index = static_cast<std::size_t>(site);
    if (index >= gCounts.size())
        return;
    gCounts[index].fetch_add(1, std::memory_order_relaxed);
    if (const TFaultHook hook = gHook.load(std::memory_order_acquire))
        hook(site, what);
}

void NoteCurrentFault(TFaultSite site) noexcept
{
    const char *what = "an exception of unknown type";
    try {
        if (const std::exception_ptr current = std::current_exception())
            std::rethrow_exception(current);
    } catch (const std::exception &error) {
        // what() stays valid while the caller's handler, which holds the
        // exception, runs.
        what = error.what();
    } catch (...) {
        // not a std::exception: counted below as one of unknown type
    }
    NoteFault(site, what);
}

std::uint64_t FaultCount(TFaultSite site) noexcept
{
    const auto index = static_cast<std::size_t>(site);
    return index < gCounts.size() ? gCounts[index].load(std::memory_order_relaxed) : 0;
}

void SetFaultHook(TFaultHook hook) noexcept
{
    gHook.store(hook, std::memory_order_release);
}

} // namespace corvella
