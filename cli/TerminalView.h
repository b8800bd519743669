#pragma once

#include "core/ChatView.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvella {

// The terminal's face of the chat: the lines the core shows are printed,
// one a line, each written on its own, with every control byte escaped
// (PlainText); with JSON, one object a line, and with the roster, one
// object per change of the target list too. Every JSON object says what it
// is ("kind": "line", "join", "leave" or "lost"); programs read these, so
// keys are only ever added. It keeps nothing of what it printed.
class TTerminalView final : public IChatView
{
public:
    enum class TFormat { None, Plain, Json };   // None: prints no lines
    using TClock = std::function<std::chrono::system_clock::time_point()>;
    // Writes (or queues) one line of output, line end included; false once
    // the output has failed.
    using TWrite = std::function<bool(const std::string &line)>;
    // The line that tells of lost lines, in this view's format.
    using TLossLine = std::function<std::string(std::uint64_t count)>;

    TTerminalView(TFormat format, bool roster, TWrite write, TClock clock);

    // False once a write failed (standard output closed): the front-end ends.
    bool OutputOk() const { return m_outputOk; }

    // It may outlive the view.
    TLossLine LossLine() const;

    void AppendLines(const std::vector<TShownLine> &lines) override;
    void InsertTarget(int row, const std::string &name, const std::string &address) override;
    void RemoveTarget(int row) override;
    void RestoreWindow() override {}
    void Beep() override {}
    void PreferenceChanged(TPreference, bool) override {}

    // With the roster on: the target list as the core has built it,
    // "- Public -" first.
    const std::vector<std::string> &Rows() const { return m_rows; }

private:
    void Write(const std::string &chunk);
    std::string JsonRecord(const TShownLine &line) const;
    void RosterRecord(const char *kind, const std::string &name, const std::string &address);

    const TFormat m_format;
    const bool m_roster;
    TWrite m_write;
    TClock m_clock;
    std::vector<std::string> m_rows;
    std::vector<std::string> m_addresses;   // each row's host's, as its join said
    bool m_outputOk = true;
};

} // namespace corvella
