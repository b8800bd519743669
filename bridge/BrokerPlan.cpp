#include "bridge/BrokerPlan.h"

#include <algorithm>

namespace corvella::bridge {

TBrokerPlan::TBrokerPlan(std::size_t brokers, std::uint32_t now)
    : m_count(std::max<std::size_t>(brokers, 1)), m_outageSince(now)
{
}

std::uint32_t TBrokerPlan::Failed(std::uint32_t now)
{
    m_joined = false;
    if (m_current + 1 < m_count) {
        ++m_current;
        return 0;
    }
    m_current = 0;
    if (now - m_outageSince < kQuickForMs)
        return kQuickPauseMs;
    m_pauseMs = std::min(kLongestPauseMs, m_pauseMs + m_pauseMs / 2);
    return m_pauseMs;
}

void TBrokerPlan::Joined(std::uint32_t now)
{
    m_joined = true;
    m_pauseMs = kQuickPauseMs;
    m_firstEveryMs = kFirstAgainMs;
    m_firstAt = now + m_firstEveryMs;
}

void TBrokerPlan::Lost(std::uint32_t now)
{
    m_joined = false;
    m_current = 0;
    m_outageSince = now;
    m_pauseMs = kQuickPauseMs;
}

bool TBrokerPlan::FirstDue(std::uint32_t now) const
{
    return m_joined && m_current != 0 && static_cast<std::int32_t>(now - m_firstAt) >= 0;
}

void TBrokerPlan::FirstTried(std::uint32_t now, bool answered)
{
    if (answered) {
        m_current = 0;
        return;
    }
    m_firstEveryMs = std::min(kFirstAgainLongestMs, m_firstEveryMs + m_firstEveryMs / 2);
    m_firstAt = now + m_firstEveryMs;
}

} // namespace corvella::bridge
