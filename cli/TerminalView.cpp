#include "cli/TerminalView.h"

#include "cli/Json.h"
#include "cli/PlainText.h"
#include "core/ChatCore.h"

namespace corvella {

TTerminalView::TTerminalView(TFormat format, bool roster, TWrite write, TClock clock)
    : m_format(format), m_roster(roster), m_write(std::move(write)), m_clock(std::move(clock)),
      m_rows{std::string(kPublicTarget)}, m_addresses(1)
{
}

void TTerminalView::AppendLines(const std::vector<TShownLine> &lines)
{
    if (m_format == TFormat::None)
        return;
    // A line at a time: under a blocked output each is kept or lost whole.
    for (const TShownLine &line : lines)
        Write((m_format == TFormat::Json ? JsonRecord(line) : PlainText(line.Line)) + '\n');
}

TTerminalView::TLossLine TTerminalView::LossLine() const
{
    if (m_format == TFormat::Json)
        return [clock = m_clock](std::uint64_t count) {
            return "{\"kind\":\"lost\",\"time\":" + JsonString(IsoTime(clock())) + ",\"lost\":"
                   + std::to_string(count) + "}\n";
        };
    // No ": " in it: every shown line has one after the sender's name, so
    // no host can send a line that reads like this one.
    return [](std::uint64_t count) {
        return "-- corvella-cli lost " + std::to_string(count) + (count == 1 ? " line" : " lines")
               + " here, the output was blocked --\n";
    };
}

std::string TTerminalView::JsonRecord(const TShownLine &line) const
{
    // The parts as the core decoded them: a sender whose name holds ": "
    // is never split out of the shown line. The time is when the core
    // handed the line over, at the end of the turn that received it.
    std::string record = "{\"kind\":\"line\",\"time\":" + JsonString(IsoTime(m_clock()))
                         + ",\"from\":" + JsonString(line.Sender) + ",\"address\":" + JsonString(line.Address)
                         + ",\"private\":" + (line.Private ? "true" : "false");
    if (line.Private) {
        record += ",\"to\":[";
        for (std::size_t i = 0; i < line.Targets.size(); ++i) {
            if (i > 0)
                record += ',';
            record += JsonString(line.Targets[i]);
        }
        record += ']';
    }
    return record + ",\"text\":" + JsonString(line.Text) + '}';
}

// The rows are mirrored only for the roster records: a leave names its
// row's host. Without them a flood of names would cost for nothing.
void TTerminalView::InsertTarget(int row, const std::string &name, const std::string &address)
{
    if (!m_roster || row < 1 || static_cast<std::size_t>(row) > m_rows.size())
        return;
    m_rows.insert(m_rows.begin() + row, name);
    m_addresses.insert(m_addresses.begin() + row, address);
    RosterRecord("join", name, address);
}

void TTerminalView::RemoveTarget(int row)
{
    if (!m_roster || row < 1 || static_cast<std::size_t>(row) >= m_rows.size())
        return;
    const std::string name = m_rows[static_cast<std::size_t>(row)];
    const std::string address = m_addresses[static_cast<std::size_t>(row)];
    m_rows.erase(m_rows.begin() + row);
    m_addresses.erase(m_addresses.begin() + row);
    RosterRecord("leave", name, address);
}

// The kind's name is the key of the host's name too, as before kinds were named.
void TTerminalView::RosterRecord(const char *kind, const std::string &name, const std::string &address)
{
    Write(std::string("{\"kind\":\"") + kind + "\",\"time\":" + JsonString(IsoTime(m_clock())) + ",\"" + kind
          + "\":" + JsonString(name) + ",\"address\":" + JsonString(address) + "}\n");
}

void TTerminalView::Write(const std::string &chunk)
{
    if (chunk.empty() || !m_outputOk)
        return;
    m_outputOk = m_write(chunk);
}

} // namespace corvella
