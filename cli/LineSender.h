#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvella {

class ITickSource;

// The first message number of a send run, from a random value. A window
// numbers its lines 0, 1, 2, ... from its start and receivers drop a line
// whose number and sender address equal those of the last line they
// showed; the terminal's numbers live in the upper half of the positive
// range, [2^30, 2^31), where no window's counter gets, and start at a
// random place in it, so that two runs on one host (whose lines share an
// address) follow on from each other only by a chance of 1 in 2^30.
std::uint32_t FirstMessageNumber(std::uint32_t random);

// The chat lines of one `send` run, numbered and spaced as a window's: at
// least 1000 ms apart (it waits rather than refuses), trimmed as a window
// trims, and never a frame that receivers would drop for its size.
class TLineSender final
{
public:
    enum class TResult { Sent, Empty, TooLong };

    // Sends one packed datagram; throws EPlatformError.
    using TTransmit = std::function<void(const std::string &payload)>;
    using TSleep = std::function<void(std::uint32_t ms)>;

    TLineSender(std::string hostName, std::uint32_t firstNumber, TTransmit transmit,
                const ITickSource &tick, TSleep sleep);

    // targets: empty for a public line. Throws what transmit throws; a
    // line that was not sent uses up no number.
    TResult Send(const std::string &typed, const std::vector<std::string> &targets);

    std::uint32_t NextNumber() const { return m_number; }

private:
    void WaitForSpacing();

    std::string m_hostName;
    std::uint32_t m_number;
    TTransmit m_transmit;
    const ITickSource &m_tick;
    TSleep m_sleep;
    bool m_sentBefore = false;
    std::uint32_t m_lastSendTime = 0;
};

} // namespace corvella
