// The chat core's receive path on the fake services and a recording view:
// each input is a sequence of datagrams from a few addresses, presence
// sweeps with tick jumps (wrap included), sends with random targets, the
// entry's keys and the arrival options. A fresh core per input keeps every
// finding reproducible on its own.
//
// After every step: the view's rows are the roster's rows; row 0 is
// "- Public -", rows 1..n are in strictly ascending case-insensitive order
// (so no two are equal ignoring case), never the local host name, each the
// name of a roster entry; the log only ever grows by one whole line
// name + ": " + text of the datagram just handled (for datagrams that
// arrive together, by one call with such lines of some of them, in their
// order); incoming data never changes a preference.
//
// CORVELLA_WRITE_SEEDS=DIR fuzz_incoming writes the seed corpus (real frames
// of every kind, in this harness's input format) to DIR and exits.

#include "components/KelTimer.h"
#include "core/ChatCore.h"
#include "core/Roster.h"
#include "fakes/Fakes.h"
#include "fakes/ManualPost.h"
#include "fakes/RecordingView.h"
#include "wire/Frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using namespace corvella;
using namespace corvella::testing;

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The input format, read front to back; past the end every read gives 0.
class TReader
{
public:
    TReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_pos >= m_size; }
    std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t U16()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::uint32_t U32()
    {
        const std::uint32_t low = U16();
        return low | (static_cast<std::uint32_t>(U16()) << 16);
    }
    // A length (U16, at most max) and that many bytes.
    std::string String(std::size_t max)
    {
        const std::size_t length = U16() % (max + 1);
        const std::size_t take = std::min(length, m_size - std::min(m_pos, m_size));
        std::string out(reinterpret_cast<const char *>(m_data) + m_pos, take);
        m_pos += take;
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// The same format, written: for the seed corpus only.
class TWriter
{
public:
    TWriter &Byte(std::uint8_t value)
    {
        m_out += static_cast<char>(value);
        return *this;
    }
    TWriter &U16(std::uint16_t value) { return Byte(value & 0xFF).Byte(value >> 8); }
    TWriter &U32(std::uint32_t value) { return U16(value & 0xFFFF).U16(value >> 16); }
    TWriter &String(std::string_view text)
    {
        U16(static_cast<std::uint16_t>(text.size()));
        m_out += text;
        return *this;
    }
    const std::string &Bytes() const { return m_out; }

private:
    std::string m_out;
};

enum TOp : std::uint8_t {
    kRawDatagram,   // address, payload
    kFrame,         // address, kind, fields chosen from pools or given
    kSweep,         // tick step, then the presence tick on this thread
    kAdvance,       // tick step only
    kSetTick,       // U32
    kSend,          // entry text, one selection byte per row, then Send
    kLoopBack,      // address: a broadcast of this copy arrives back
    kKey,           // Return, Escape or Up in the entry
    kClear,         // "Clear Messages" (the front-end's log only)
    kToggle,        // "Beep" or "Activate Form"
    kBurst,         // count, then that many raw datagrams or frames arriving together
    kOpCount
};

constexpr std::size_t kMaxOps = 256;
constexpr std::size_t kMaxSelectableRows = 64;
constexpr auto kDatagramLimit = static_cast<std::size_t>(corvella::kBufferSize);

const char *const kAddresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
constexpr std::size_t kOwnAddress = 0;
const char *const kLocalNames[] = {"PC7", "ALPHA", "bravo", "- Public -"};
const char *const kNames[] = {"ALPHA", "alpha", "Alpha", "BRAVO", "bravo", "charlie",
                              "- Public -", "- public -", "PC7", "pc7", "", "a b", "A|B", "~x"};
// Field 2: a chat line's number or a command word.
const char *const kField2[] = {"0", "1", "7", "-1", " 12", "+5", "$7F", "0x10", "x", "2147483647",
                               "2147483648", "-2147483648", "abc", "", "RESTORE", "TEST", "restore"};
const char *const kKinds[] = {"M", "S", "X", "C", "m", "Q", ""};
const std::uint32_t kSteps[] = {0, 1, 999, 1000, 1500, 2000, 2001, 5000};

const char *Pick(const char *const *pool, std::size_t count, std::uint8_t choice)
{
    return pool[choice % count];
}

// A pool entry, or (for choices from 0xF0 up) a string of the input's own.
template <std::size_t N>
std::string Choose(TReader &in, const char *const (&pool)[N], std::size_t maxOwn = 64)
{
    const std::uint8_t choice = in.Byte();
    if (choice >= 0xF0)
        return in.String(maxOwn);
    return Pick(pool, N, choice);
}

std::string Targets(TReader &in, const std::string &local)
{
    switch (in.Byte() % 6) {
    case 0: return "";
    case 1: return ' ' + local + ' ';
    case 2: return " ALPHA " + local + ' ';
    case 3: return " BRAVO ";
    case 4: return ' ' + local;   // no space after it: not addressed
    default: return in.String(64);
    }
}

std::uint32_t TickStep(TReader &in)
{
    const std::uint8_t choice = in.Byte();
    if (choice >= 0xF0)
        return in.U32();
    return kSteps[choice % std::size(kSteps)];
}

std::string Escaped(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

class TRun
{
public:
    explicit TRun(const std::string &localName) : m_local(localName)
    {
        m_endpoint.HostName = localName;
        m_core = std::make_unique<TChatCore>(
            TChatServices{&m_endpoint, &m_tick, &m_settings, &m_view, m_ui.Fn()});
        // The worker never ticks by itself: sweeps happen where the input says.
        m_core->PresenceTimer().SetInterval(std::numeric_limits<std::uint32_t>::max());
        Require(static_cast<bool>(m_core->Start()), "the core starts on the fakes");
        m_preferenceCalls = m_view.Preferences.size();
        CheckList();
    }

    void Step(TReader &in)
    {
        switch (static_cast<TOp>(in.Byte() % kOpCount)) {
        case kRawDatagram: {
            const std::size_t address = in.Byte() % std::size(kAddresses);
            Burst({{in.String(kDatagramLimit), kAddresses[address]}});
            break;
        }
        case kFrame: {
            std::size_t address = 0;
            const std::string packed = ReadFrame(in, address);
            // The endpoint never delivers more than its buffer holds.
            if (packed.size() <= kDatagramLimit)
                Burst({{packed, kAddresses[address]}});
            break;
        }
        case kBurst: {
            std::vector<TDatagram> burst;
            for (int count = in.Byte() % 8 + 2; count > 0; --count) {
                std::size_t address = in.Byte() % std::size(kAddresses);
                std::string payload = in.Byte() % 2 == 0 ? in.String(kDatagramLimit) : ReadFrame(in, address);
                if (payload.size() <= kDatagramLimit)
                    burst.push_back({std::move(payload), kAddresses[address]});
            }
            Burst(burst);
            break;
        }
        case kSweep:
            m_tick.Ticks += TickStep(in);
            m_core->OnPresenceTick();
            break;
        case kAdvance:
            m_tick.Ticks += TickStep(in);
            break;
        case kSetTick:
            m_tick.Ticks = in.U32();
            break;
        case kSend: {
            m_entry = in.String(900);
            m_selected.clear();
            const std::size_t rows = std::min(m_view.Rows.size(), kMaxSelectableRows);
            for (std::size_t row = 0; row < rows; ++row)
                if (in.Byte() & 1)
                    m_selected.push_back(static_cast<int>(row));
            Send();
            break;
        }
        case kLoopBack: {
            const std::size_t address = in.Byte() % 2 == 0 ? kOwnAddress : in.Byte() % std::size(kAddresses);
            const std::string sent = m_endpoint.LastSent();
            if (!sent.empty() && sent.size() <= kDatagramLimit)
                Burst({{sent, kAddresses[address]}});
            break;
        }
        case kKey:
            switch (in.Byte() % 3) {
            case 0:
                Send();
                break;
            case 1:
                m_entry.clear();
                break;
            default:
                m_entry = m_core->LastSentText();
                break;
            }
            break;
        case kClear:
            m_view.Log.clear();
            m_view.Shown.clear();
            break;
        case kToggle:
            m_core->TogglePreference((in.Byte() & 1) ? TPreference::Beep : TPreference::Activate);
            m_preferenceCalls = m_view.Preferences.size();
            break;
        case kOpCount:
            break;
        }
        CheckList();
        Require(m_view.Preferences.size() == m_preferenceCalls, "incoming data changes no preference");
    }

    // CORVELLA_FUZZ_TRACE=1: what an input leaves behind, for reading a finding.
    void Trace() const
    {
        std::fprintf(stderr, "list:");
        for (const std::string &row : m_view.Rows)
            std::fprintf(stderr, " [%s]", Escaped(row).c_str());
        std::fprintf(stderr, "\nlog:\n");
        for (const std::string &line : m_view.Log)
            std::fprintf(stderr, "%s\n", Escaped(line).c_str());
        std::fprintf(stderr, "sent %zu, beeps %d, restores %d\n", m_endpoint.SentCount(), m_view.Beeps,
                     m_view.Restores);
    }

private:
    void Send()
    {
        const std::uint32_t counter = m_core->MessageCounter();
        const std::size_t sent = m_endpoint.SentCount();
        const TSendResult result = m_core->Send(m_entry, m_selected);
        const bool isSent = result.Status == TSendStatus::Sent;
        Require(m_core->MessageCounter() == counter + (isSent ? 1u : 0u), "only a sent line counts");
        Require(m_endpoint.SentCount() >= sent + (isSent ? 1u : 0u), "a sent line is broadcast");
        if (isSent) {
            Require(m_endpoint.LastSent().size() <= kDatagramLimit, "no datagram over the buffer");
            m_entry.clear();
        }
    }

    // A frame with fields chosen from the pools; sets address.
    std::string ReadFrame(TReader &in, std::size_t &address)
    {
        address = in.Byte() % std::size(kAddresses);
        const std::uint8_t magic = in.Byte();
        std::string text = magic % 8 == 7 ? "quelmarid" : std::string(kMagicWord);
        text += '|' + Choose(in, kKinds, 4);
        text += '|' + Choose(in, kField2, 16);
        text += '|' + Choose(in, kNames);
        text += '|' + Targets(in, m_local);
        text += '|' + in.String(kDatagramLimit);
        return SeptetPack(text);
    }

    // The line a datagram would add to the log, if it shows one at all.
    static std::optional<std::string> LineOf(const std::string &payload)
    {
        if (payload.empty())
            return std::nullopt;
        const TFrameFields fields = SplitFrame(SeptetUnpack(payload));
        if (fields[0] != kMagicWord || fields[1] != "M")
            return std::nullopt;
        return (fields[4].empty() ? fields[3] : '~' + fields[3]) + ": " + fields[5];
    }

    void Burst(const std::vector<TDatagram> &burst)
    {
        const std::size_t calls = m_view.Appends.size();
        m_endpoint.DeliverBurst(burst);
        m_ui.Pump();
        Require(m_view.Appends.size() <= calls + 1, "one view call per turn at most");
        if (m_view.Appends.size() == calls)
            return;
        const std::vector<std::string> &added = m_view.Appends.back();
        Require(!added.empty(), "no empty view call");
        // The lines added are those of some of the datagrams, in order.
        std::size_t next = 0;
        for (const TDatagram &datagram : burst) {
            const std::optional<std::string> line = LineOf(datagram.Data);
            if (line && next < added.size() && *line == added[next])
                ++next;
        }
        if (next != added.size()) {
            for (const std::string &line : added)
                std::fprintf(stderr, "added: %s\n", Escaped(line).c_str());
            Require(false, "datagrams arriving together add whole lines of theirs, in order");
        }
    }

    void CheckList()
    {
        const std::vector<std::string> &rows = m_core->Roster().Rows();
        Require(m_view.Rows == rows, "the view's rows are the roster's rows");
        Require(!rows.empty() && rows[0] == kPublicTarget, "row 0 is \"- Public -\"");
        // The rows change in few steps: they are checked when they have.
        if (rows == m_checkedRows)
            return;
        m_checkedRows = rows;
        std::unordered_set<std::string> names;
        for (const TMyHost &host : m_core->Roster().Table())
            names.insert(host.HostName);
        for (std::size_t row = 1; row < rows.size(); ++row) {
            Require(rows[row] != m_local, "the local host is never listed");
            if (row > 1)
                Require(CompareIgnoringCase(rows[row - 1], rows[row]) < 0,
                        "rows 1..n in strictly ascending case-insensitive order");
            Require(names.count(rows[row]) != 0, "every listed name has a roster entry");
        }
    }

    TFakeEndpoint m_endpoint;
    TFakeTick m_tick;
    TFakeSettings m_settings;
    TRecordingView m_view;
    TManualPost m_ui;
    std::string m_local;
    std::unique_ptr<TChatCore> m_core;   // destroyed before the fakes
    std::string m_entry;
    std::vector<int> m_selected;
    std::size_t m_preferenceCalls = 0;
    std::vector<std::string> m_checkedRows;   // the rows as last checked
};

void RunInput(const std::uint8_t *data, std::size_t size)
{
    TReader in(data, size);
    TRun run(Pick(kLocalNames, std::size(kLocalNames), in.Byte()));
    for (std::size_t op = 0; op < kMaxOps && !in.AtEnd(); ++op)
        run.Step(in);
    static const bool trace = std::getenv("CORVELLA_FUZZ_TRACE") != nullptr;
    if (trace)
        run.Trace();
}

// --- seed corpus ---

std::string Packed(const std::string &frameText)
{
    return SeptetPack(std::string(kMagicWord) + frameText);
}

TWriter &Raw(TWriter &w, std::uint8_t address, const std::string &payload)
{
    return w.Byte(kRawDatagram).Byte(address).String(payload);
}

TWriter &Sweep(TWriter &w, std::uint8_t stepChoice)
{
    return w.Byte(kSweep).Byte(stepChoice);
}

void WriteSeeds(const char *dir)
{
    std::vector<std::pair<std::string, TWriter>> seeds;
    const auto seed = [&](const char *name) -> TWriter & {
        seeds.emplace_back(name, TWriter());
        return seeds.back().second.Byte(0);   // local host PC7
    };

    {
        TWriter &w = seed("s_presence");
        Raw(w, 1, Packed("|S|ALPHA"));
        Raw(w, 2, Packed("|S|BRAVO"));
        Sweep(w, 4);   // 1500 ms: both stay
        Raw(w, 1, Packed("|S|ALPHA"));
        Sweep(w, 5);   // 2000 ms more: BRAVO (3500 ms) goes, ALPHA stays
    }
    {
        TWriter &w = seed("m_public");
        Raw(w, 1, Packed("|M|0|ALPHA||hello"));
        Raw(w, 1, Packed("|M|0|ALPHA||hello"));   // the same datagram again
        Raw(w, 2, Packed("|M|0|BRAVO||hello|with|bars"));
    }
    {
        TWriter &w = seed("m_private");
        Raw(w, 1, Packed("|M|41|ALPHA| PC7 BRAVO |meet at 10"));
        Raw(w, 1, Packed("|M|42|ALPHA| BRAVO |not for PC7"));
        Raw(w, 1, Packed("|M|43|ALPHA| pc7 |wrong case"));
    }
    {
        TWriter &w = seed("m_numbers");
        Raw(w, 1, Packed("|M| -$7F|ALPHA||hex"));
        Raw(w, 1, Packed("|M|abc|ALPHA||bad number"));
        Raw(w, 1, Packed("|M|2147483648|ALPHA||too big"));
    }
    {
        std::string longLine = "|M|4294|ALPHA||";
        while (longLine.size() < 1161)
            longLine += "a long line | with bars ";
        longLine.resize(1161);   // 1170 characters with the magic word: 1024 bytes
        TWriter &w = seed("m_longest");
        Raw(w, 1, Packed(longLine));
    }
    {
        TWriter &w = seed("x_leaving");
        Raw(w, 1, Packed("|S|ALPHA"));
        Raw(w, 1, Packed("|X|ALPHA"));
        Raw(w, 1, Packed("|S|ALPHA"));
        Raw(w, 1, Packed("|X|PC7"));
    }
    {
        TWriter &w = seed("c_commands");
        Raw(w, 3, Packed("|C|TEST|||"));
        Raw(w, 3, Packed("|C|RESTORE|||"));
    }
    {
        TWriter &w = seed("foreign");
        Raw(w, 2, SeptetPack("quelmarid|S|ALPHA"));
        Raw(w, 2, Packed("|Q|ALPHA"));
        Raw(w, 2, "");
    }
    {
        TWriter &w = seed("case_pair");
        Raw(w, 1, Packed("|S|Alpha"));
        Raw(w, 2, Packed("|S|alpha"));
        Raw(w, 3, Packed("|S|PC7"));
        Raw(w, 3, Packed("|S|pc7"));
        Sweep(w, 6);
    }
    {
        TWriter &w = seed("send_loopback");
        Raw(w, 1, Packed("|S|ALPHA"));
        w.Byte(kSend).String("hello all").Byte(1).Byte(0);
        w.Byte(kLoopBack).Byte(0);
        w.Byte(kAdvance).Byte(3);
        w.Byte(kSend).String("to alpha").Byte(0).Byte(1);
        w.Byte(kLoopBack).Byte(0);
        w.Byte(kKey).Byte(2).Byte(kKey).Byte(0);
    }
    {
        TWriter &w = seed("tick_wrap");
        w.Byte(kSetTick).U32(0xFFFFF800);
        Raw(w, 1, Packed("|S|ALPHA"));
        Sweep(w, 4);   // across the wrap, 1500 ms: stays
        Sweep(w, 6);   // 2001 ms more: goes
        w.Byte(kSetTick).U32(0);
        Raw(w, 2, Packed("|S|BRAVO"));   // heard at tick 0
        Sweep(w, 7);
    }
    {
        TWriter &w = seed("arrival_options");
        w.Byte(kToggle).Byte(0).Byte(kToggle).Byte(1);
        Raw(w, 1, Packed("|M|1|ALPHA||raise me"));
        w.Byte(kClear);
        Raw(w, 1, Packed("|M|2|ALPHA||after clear"));
    }

    {
        TWriter &w = seed("burst");
        w.Byte(kBurst).Byte(4);   // five datagrams arriving together
        w.Byte(1).Byte(0).String(Packed("|M|7|ALPHA||first"));
        w.Byte(2).Byte(0).String(Packed("|S|BRAVO"));
        w.Byte(1).Byte(0).String(Packed("|M|7|ALPHA||first"));   // the same again
        w.Byte(2).Byte(0).String(Packed("|M|8|BRAVO| PC7 |second\rline"));
        w.Byte(3).Byte(0).String(Packed("|M|9|CHARLIE| BRAVO |not shown"));
    }

    for (const auto &[name, writer] : seeds) {
        std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
        out << writer.Bytes();
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir, name.c_str());
            std::exit(1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (const char *dir = std::getenv("CORVELLA_WRITE_SEEDS")) {
        WriteSeeds(dir);
        std::exit(0);
    }
    (void)argc;
    (void)argv;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    RunInput(data, size);
    return 0;
}
