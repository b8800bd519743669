#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace corvella {

// Whether a listener waits before its next read. Presence tolerates a few
// milliseconds (a host stays listed 2 s after its last announcement), so
// while nothing but presence arrives, and fast enough that more will have
// come by then, the listener reads at most once per gap: what arrived in
// between costs one wake-up instead of one each. Anything else in a burst,
// or a slower flow, never waits, so a lone datagram still costs one
// wake-up and a chat line is not held. Times are given, not read, so that
// the rule is tested without a clock.
class TReadPacer
{
public:
    using TClock = std::chrono::steady_clock;

    // Waiting is worth it from this many datagrams expected within a gap
    // on: below it the wait's own wake-up often finds nothing.
    static constexpr std::size_t kExpectedPerGap = 2;

    explicit TReadPacer(std::chrono::microseconds gap) : m_gap(gap) {}

    // After the burst of count datagrams that the listener woke for at
    // wokeAt; unhurried: nothing in it would mind waiting. How long after
    // wokeAt the next read should come (zero: at once).
    std::chrono::microseconds After(TClock::time_point wokeAt, std::size_t count, bool unhurried);

private:
    struct TWake
    {
        TClock::time_point At{};
        std::size_t Count = 0;
    };
    // The rate is judged over the last few wake-ups.
    static constexpr std::size_t kRemembered = 8;

    const std::chrono::microseconds m_gap;
    std::array<TWake, kRemembered> m_wakes{};
    std::size_t m_next = 0;
    std::size_t m_known = 0;
};

} // namespace corvella
