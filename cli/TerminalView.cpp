#include "cli/TerminalView.h"

#include "cli/Json.h"
#include "cli/PlainText.h"
#include "core/ChatCore.h"
#include "platform/UdpEndpoint.h"
#include "wire/Frame.h"

namespace corvella {

TTerminalView::TTerminalView(TFormat format, bool roster, TWrite write, TClock clock)
    : m_format(format), m_roster(roster), m_write(std::move(write)), m_clock(std::move(clock)),
      m_rows{std::string(kPublicTarget)}
{
}

void TTerminalView::SetArrival(const TDatagram *datagram, std::chrono::system_clock::time_point arrival)
{
    m_arrival = datagram;
    m_arrivalTime = arrival;
}

void TTerminalView::AppendLines(const std::vector<std::string> &lines)
{
    if (m_format == TFormat::None)
        return;
    // A line at a time: under a blocked output each is kept or lost whole.
    for (const std::string &line : lines)
        Write((m_format == TFormat::Json ? JsonRecord(line) : PlainText(line)) + '\n');
}

TTerminalView::TLossLine TTerminalView::LossLine() const
{
    if (m_format == TFormat::Json)
        return [clock = m_clock](std::uint64_t count) {
            return "{\"time\":" + JsonString(IsoTime(clock())) + ",\"lost\":" + std::to_string(count) + "}\n";
        };
    return [](std::uint64_t count) {
        return "corvella-cli: " + std::to_string(count) + (count == 1 ? " line" : " lines")
               + " lost while the output was blocked\n";
    };
}

std::string TTerminalView::JsonRecord(const std::string &line) const
{
    // The core has decided that the datagram shows; the record takes the
    // sender, the addressing and the text from the datagram's own fields,
    // which the shown line joins into one.
    std::string from, address, text = line;
    bool isPrivate = false;
    auto time = m_clock();
    if (m_arrival) {
        const TFrameFields fields = SplitFrame(SeptetUnpack(m_arrival->Data));
        from = fields[3];
        isPrivate = !fields[4].empty();
        text = fields[5];
        address = m_arrival->PeerAddress;
        time = m_arrivalTime;
    }
    return "{\"time\":" + JsonString(IsoTime(time)) + ",\"from\":" + JsonString(from)
           + ",\"address\":" + JsonString(address) + ",\"private\":" + (isPrivate ? "true" : "false")
           + ",\"text\":" + JsonString(text) + '}';
}

// The rows are mirrored only for the roster records: a leave names its
// row's host. Without them a flood of names would cost for nothing.
void TTerminalView::InsertTarget(int row, const std::string &name)
{
    if (!m_roster || row < 1 || static_cast<std::size_t>(row) > m_rows.size())
        return;
    m_rows.insert(m_rows.begin() + row, name);
    RosterRecord("join", name);
}

void TTerminalView::RemoveTarget(int row)
{
    if (!m_roster || row < 1 || static_cast<std::size_t>(row) >= m_rows.size())
        return;
    const std::string name = m_rows[static_cast<std::size_t>(row)];
    m_rows.erase(m_rows.begin() + row);
    RosterRecord("leave", name);
}

void TTerminalView::RosterRecord(const char *key, const std::string &name)
{
    Write("{\"time\":" + JsonString(IsoTime(m_clock())) + ",\"" + key + "\":" + JsonString(name) + "}\n");
}

void TTerminalView::Write(const std::string &chunk)
{
    if (chunk.empty() || !m_outputOk)
        return;
    m_outputOk = m_write(chunk);
}

} // namespace corvella
