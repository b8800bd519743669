/*
 * Trims a typed line, packs it into a numbered frame, waits out the spacing and transmits it. The
 * number and the time of the last send carry over from line to line.
 */
#include "cli/LineSender.h"

#include "core/ChatCore.h"
#include "platform/TickSource.h"
#include "wire/Frame.h"

namespace corvella {

namespace {

constexpr std::uint32_t kNumberBase = 1u << 30;

} // namespace

std::uint32_t FirstMessageNumber(std::uint32_t random)
{
    return kNumberBase + random % kNumberBase;
}

TLineSender::TLineSender(std::string hostName, std::uint32_t firstNumber, TTransmit transmit,
                         const ITickSource &tick, TSleep sleep)
    : m_hostName(std::move(hostName)), m_number(firstNumber), m_transmit(std::move(transmit)),
      m_tick(tick), m_sleep(std::move(sleep))
{
}

TLineSender::TResult TLineSender::Send(const std::string &typed, const std::vector<std::string> &targets)
{
    const std::string text = TrimBlanks(typed);
    if (text.empty())
        return TResult::Empty;
    const std::string payload = ChatFrame(m_number, m_hostName, targets, text);
    // Checked before the wait, so a refused line costs neither time nor a number.
    if (payload.size() > static_cast<std::size_t>(kBufferSize))
        return TResult::TooLong;
    WaitForSpacing();
    m_transmit(payload);
    // Reached once transmit has returned; if it throws, number and spacing stay as they were.
    m_lastSendTime = m_tick.Now();
    m_sentBefore = true;
    // Stays in [2^30, 2^31): receivers read the number as signed 32-bit.
    m_number = kNumberBase + (m_number + 1 - kNumberBase) % kNumberBase;
    return TResult::Sent;
}

void TLineSender::WaitForSpacing()
{
    if (!m_sentBefore)
        return;
    for (;;) {
        // Unsigned subtraction survives the tick's wrap: from 0xFFFFFF00 to 0x100 is 512 ms.
        const std::uint32_t elapsed = m_tick.Now() - m_lastSendTime;
        if (elapsed >= kSendSpacingMs)
            return;
        m_sleep(kSendSpacingMs - elapsed);
    }
}

} // namespace corvella
