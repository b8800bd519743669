// The window's receive path on the fake services: each input is a sequence
// of datagrams from a few addresses, presence sweeps with tick jumps (wrap
// included), sends with random targets, key presses and menu commands. A
// fresh window per input keeps every finding reproducible on its own.
//
// After every step: row 0 of the target list is "- Public -", rows 1..n are
// in strictly ascending case-insensitive order (so no two are equal
// ignoring case), never the local host name, each the name of a roster
// entry; the log only ever grows by one whole line name + ": " + text of
// the datagram just handled (for datagrams that arrive together, by such
// lines of some of them, in their order); incoming data never opens a
// message box.
//
// CORVELLA_WRITE_SEEDS=DIR fuzz_incoming writes the seed corpus (real frames
// of every kind, in this harness's input format) to DIR and exits.

#include "components/KelTimer.h"
#include "qt/MevMemo.h"
#include "fakes/Fakes.h"
#include "fakes/QtFakes.h"
#include "core/Roster.h"
#include "qt/uUdpChat.h"
#include "wire/Frame.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>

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
    kSend,          // entry text, one selection byte per row, LbSendClick
    kLoopBack,      // address: a broadcast of this copy arrives back
    kKey,           // Return, Escape or Up in the entry
    kClear,         // "Clear Messages"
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

QString FromBytes(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The log as the user reads it back: the document breaks lines at "\r\n",
// "\r" and "\n" alike.
QString AsLogText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString Escaped(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 32 || c.unicode() > 126)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

class TRun
{
public:
    explicit TRun(const std::string &localName)
    {
        m_endpoint.HostName = localName;
        m_window = std::make_unique<TFUdpChat>(
            TWindowServices{&m_endpoint, &m_tick, &m_settings, &m_tray, &m_dialogs, &m_shell, &m_beeper});
        Require(!m_window->StartFailed(), "the window starts on the fakes");
        // The worker never ticks by itself: sweeps happen where the input says.
        (&m_window->Core().PresenceTimer())
            ->SetInterval(std::numeric_limits<std::uint32_t>::max());
        m_list = m_window->findChild<QListWidget *>(QStringLiteral("ListBox1"));
        m_memo = m_window->findChild<TMevMemo *>(QStringLiteral("Memo1"));
        m_entry = m_window->findChild<QLineEdit *>(QStringLiteral("EdMessage"));
        Require(m_list && m_memo && m_entry, "the controls exist");
        m_local = localName;
        m_log = m_memo->toPlainText();
        CheckList();
    }

    void Step(TReader &in)
    {
        switch (static_cast<TOp>(in.Byte() % kOpCount)) {
        case kRawDatagram: {
            const std::size_t address = in.Byte() % std::size(kAddresses);
            Datagram(in.String(kDatagramLimit), address);
            break;
        }
        case kFrame: {
            std::size_t address = 0;
            const std::string packed = ReadFrame(in, address);
            // The endpoint never delivers more than its buffer holds.
            if (packed.size() <= kDatagramLimit)
                Datagram(packed, address);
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
            m_window->Timer1Timer(nullptr);
            break;
        case kAdvance:
            m_tick.Ticks += TickStep(in);
            break;
        case kSetTick:
            m_tick.Ticks = in.U32();
            break;
        case kSend: {
            m_entry->setText(FromBytes(in.String(900)));
            m_list->clearSelection();
            const int rows = std::min<int>(m_list->count(), kMaxSelectableRows);
            for (int row = 0; row < rows; ++row)
                m_list->item(row)->setSelected(in.Byte() & 1);
            m_window->LbSendClick();
            break;
        }
        case kLoopBack: {
            const std::size_t address = in.Byte() % 2 == 0 ? kOwnAddress : in.Byte() % std::size(kAddresses);
            const std::vector<TFakeEndpoint::TSent> sent = m_endpoint.Sent();
            if (!sent.empty() && sent.back().Bytes.size() <= kDatagramLimit)
                Datagram(sent.back().Bytes, address);
            break;
        }
        case kKey: {
            static constexpr int kKeys[] = {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Up};
            m_window->EdMessageKeyDown(kKeys[in.Byte() % std::size(kKeys)]);
            break;
        }
        case kClear:
            m_window->mnuClearClick();
            m_log.clear();
            break;
        case kToggle:
            if (in.Byte() & 1)
                m_window->mnuBeepClick();
            else
                m_window->mnuActivateClick();
            break;
        case kOpCount:
            break;
        }
        CheckList();
        Require(m_memo->toPlainText() == m_log, "the log changes only by shown lines");
    }

    // CORVELLA_FUZZ_TRACE=1: what an input leaves behind, for reading a finding.
    void Trace() const
    {
        std::fprintf(stderr, "list:");
        for (int row = 0; row < m_list->count(); ++row)
            std::fprintf(stderr, " [%s]", qPrintable(m_list->item(row)->text()));
        std::fprintf(stderr, "\nlog:\n%s\nsent %zu, boxes %zu, beeps %d\n", qPrintable(m_log),
                     m_endpoint.Sent().size(), m_dialogs.Boxes.size(), m_beeper.Beeps.load());
    }

private:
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
    static std::optional<QString> LineOf(const std::string &payload)
    {
        if (payload.empty())
            return std::nullopt;
        const TFrameFields fields = SplitFrame(SeptetUnpack(payload));
        if (fields[0] != kMagicWord || fields[1] != "M")
            return std::nullopt;
        const std::string name = fields[4].empty() ? fields[3] : '~' + fields[3];
        return AsLogText(FromBytes(name + ": " + fields[5]));
    }

    void Burst(const std::vector<TDatagram> &burst)
    {
        const std::size_t boxes = m_dialogs.Boxes.size();
        m_endpoint.DeliverBurst(burst);
        Require(m_dialogs.Boxes.size() == boxes, "incoming data opens no message box");

        // What was added must be "\n" + line for some of the datagrams, in
        // order: the positions of the added text reachable that way.
        const QString now = m_memo->toPlainText();
        Require(now.startsWith(m_log), "the log only grows");
        QString added = now.mid(m_log.size());
        if (m_log.isEmpty() && !added.isEmpty())
            added.prepend(QLatin1Char('\n'));
        std::vector<bool> reachable(static_cast<std::size_t>(added.size()) + 1, false);
        reachable[0] = true;
        for (const TDatagram &datagram : burst) {
            const std::optional<QString> line = LineOf(datagram.Data);
            if (!line)
                continue;
            const QString piece = QLatin1Char('\n') + *line;
            for (qsizetype at = added.size() - piece.size(); at >= 0; --at) {
                if (reachable[static_cast<std::size_t>(at)]
                    && QStringView(added).mid(at, piece.size()) == piece)
                    reachable[static_cast<std::size_t>(at + piece.size())] = true;
            }
        }
        if (!reachable.back()) {
            std::fprintf(stderr, "log was:\n%s\nlog is:\n%s\n", qPrintable(Escaped(m_log)),
                         qPrintable(Escaped(now)));
            Require(false, "datagrams arriving together add whole lines of theirs, in order");
        }
        m_log = now;
    }

    void Datagram(const std::string &payload, std::size_t address)
    {
        const std::size_t boxes = m_dialogs.Boxes.size();
        m_endpoint.Deliver(payload, kAddresses[address]);
        Require(m_dialogs.Boxes.size() == boxes, "incoming data opens no message box");

        const QString now = m_memo->toPlainText();
        if (now == m_log)
            return;
        Require(!payload.empty(), "an empty datagram shows nothing");
        const std::optional<QString> shown = LineOf(payload);
        Require(shown.has_value(), "only a chat frame shows a line");
        const QString &line = *shown;
        const QString expected = m_log.isEmpty() ? line : m_log + QLatin1Char('\n') + line;
        if (now != expected) {
            std::fprintf(stderr, "log expected:\n%s\nlog is:\n%s\n", qPrintable(Escaped(expected)),
                         qPrintable(Escaped(now)));
            Require(false, "the log grows by exactly the line name + \": \" + text");
        }
        m_log = now;
    }

    void CheckList() const
    {
        Require(m_list->count() >= 1, "the target list is never empty");
        Require(m_list->item(0)->text() == QStringLiteral("- Public -"), "row 0 is \"- Public -\"");
        const std::vector<TMyHost> &table = m_window->Roster().Table();
        const QString local = FromBytes(m_local);
        for (int row = 1; row < m_list->count(); ++row) {
            const QString text = m_list->item(row)->text();
            Require(text != local, "the local host is never listed");
            if (row > 1)
                Require(QString::compare(m_list->item(row - 1)->text(), text, Qt::CaseInsensitive) < 0,
                        "rows 1..n in strictly ascending case-insensitive order");
            bool known = false;
            for (const TMyHost &host : table)
                known = known || FromBytes(host.HostName) == text;
            Require(known, "every listed name has a roster entry");
        }
    }

    TFakeEndpoint m_endpoint;
    TFakeTick m_tick;
    TFakeSettings m_settings;
    TFakeTray m_tray;
    TFakeDialogs m_dialogs;
    TFakeShell m_shell;
    TFakeBeeper m_beeper;
    std::unique_ptr<TFUdpChat> m_window;   // destroyed before the fakes
    QListWidget *m_list = nullptr;
    TMevMemo *m_memo = nullptr;
    QLineEdit *m_entry = nullptr;
    std::string m_local;
    QString m_log;
};

void RunInput(const std::uint8_t *data, std::size_t size)
{
    TReader in(data, size);
    {
        TRun run(Pick(kLocalNames, std::size(kLocalNames), in.Byte()));
        for (std::size_t op = 0; op < kMaxOps && !in.AtEnd(); ++op)
            run.Step(in);
        static const bool trace = qEnvironmentVariableIsSet("CORVELLA_FUZZ_TRACE");
        if (trace)
            run.Trace();
    }
    // What the destroyed window left queued (deferred deletes, layout requests).
    QCoreApplication::processEvents();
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

QtMessageHandler g_qtMessages = nullptr;

// The offscreen platform cannot raise a window, and says so at every
// restore; everything else Qt says is passed on.
void QuietRaise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains(QStringLiteral("does not support raise()")))
        g_qtMessages(type, context, message);
}

} // namespace

// Fontconfig keeps what it allocates for fonts first met in an input for
// the life of the process; the per-input leak check must not count it.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (const char *dir = std::getenv("CORVELLA_WRITE_SEEDS")) {
        WriteSeeds(dir);
        std::exit(0);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_qtMessages = qInstallMessageHandler(QuietRaise);
    (void)argc;
    (void)argv;
    // Kept for the whole process (reachable, so not a leak). Its own
    // arguments: Qt would take some of the fuzzer's for its own.
    static int qtArgc = 1;
    static char qtName[] = "fuzz_incoming";
    static char *qtArgv[] = {qtName, nullptr};
    static QApplication *application = new QApplication(qtArgc, qtArgv);
    (void)application;
    // One window first, so that what Qt caches for the process (fonts,
    // styles) is in place before the first input is measured for leaks.
    const std::uint8_t warmUp[] = {0, kRawDatagram, 1, 0, 0};
    RunInput(warmUp, sizeof warmUp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    RunInput(data, size);
    return 0;
}
