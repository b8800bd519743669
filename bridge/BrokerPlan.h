#pragma once

#include <cstddef>
#include <cstdint>

namespace corvella::bridge {

// Which broker the link tries, and when. Brokers are tried in turn from
// the first; the link stays on the one that answers, and while that is
// not the first it tries the first beside it now and then, to go back to
// it when it returns. Ticks are milliseconds, unsigned 32-bit, wrapping.
//
// Between rounds of failed tries it waits kQuickPauseMs for the first
// minute of an outage, so that the segments are joined again within a
// few seconds of the broker's return; then the pause grows to
// kLongestPauseMs.
class TBrokerPlan
{
public:
    static constexpr std::uint32_t kQuickPauseMs = 500;
    static constexpr std::uint32_t kQuickForMs = 60'000;
    static constexpr std::uint32_t kLongestPauseMs = 30'000;
    static constexpr std::uint32_t kFirstAgainMs = 5'000;        // the first tried beside, at first
    static constexpr std::uint32_t kFirstAgainLongestMs = 60'000;

    TBrokerPlan(std::size_t brokers, std::uint32_t now);

    std::size_t Current() const { return m_current; }
    // The current broker did not answer: the next one is current. The
    // milliseconds to wait before trying it.
    std::uint32_t Failed(std::uint32_t now);
    // The current broker answered.
    void Joined(std::uint32_t now);
    // The connection to the current broker ended: the first is tried
    // again at once.
    void Lost(std::uint32_t now);

    // Whether to try the first broker beside the current one now.
    bool FirstDue(std::uint32_t now) const;
    // What trying it beside gave: when it answered, it is current.
    void FirstTried(std::uint32_t now, bool answered);

private:
    std::size_t m_count;
    std::size_t m_current = 0;
    bool m_joined = false;
    std::uint32_t m_outageSince;
    std::uint32_t m_pauseMs = kQuickPauseMs;
    std::uint32_t m_firstAt = 0;
    std::uint32_t m_firstEveryMs = kFirstAgainMs;
};

} // namespace corvella::bridge
