#include "platform/ReadPacer.h"

namespace corvella {

std::chrono::microseconds TReadPacer::After(TClock::time_point wokeAt, std::size_t count,
                                            bool unhurried)
{
    const TWake oldest = m_wakes[m_next];   // the slot about to be reused
    const bool full = m_known == kRemembered;
    m_wakes[m_next] = {wokeAt, count};
    m_next = (m_next + 1) % kRemembered;
    if (!full)
        ++m_known;
    if (!unhurried || !full)
        return std::chrono::microseconds::zero();
    // What arrived after the wake-up just forgotten, this burst included,
    // against what a gap needs to be worth waiting for.
    std::size_t arrived = 0;
    for (const TWake &wake : m_wakes)
        arrived += wake.Count;
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(wokeAt - oldest.At);
    if (span.count() <= 0 || arrived * m_gap.count() < kExpectedPerGap * span.count())
        return std::chrono::microseconds::zero();
    return m_gap;
}

} // namespace corvella
