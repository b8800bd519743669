// One-way latency from a sender's socket to Corvella's window, next to the
// latency of a bare broadcast between two plain sockets. Both ends read
// CLOCK_MONOTONIC, which network namespaces share; each datagram carries
// its send time. Run it through bench/latency/run, which puts the two ends
// on two hosts of a private virtual LAN.
//
//   bench_latency receive [--lines N] [--bare N] [--warmup W] [--bare-port P]
//                         [--qt-port P] [--settings FILE] [--idle-timeout S]
//   bench_latency send --kind bare|chat [--count N] [--period-us U] [--port P]
//                      [--name HOST]
//
// The receiver first times N bare datagrams on a plain socket (bare-port),
// then N chat lines in a bare Qt receiver (qt-port): a socket notifier on the
// GUI thread that unpacks each datagram and appends its text to a
// QPlainTextEdit, timed exactly as the window is, since it is the floor of
// any Qt window that shows what it receives; then builds the real window on the real UDP endpoint (port 8290) and
// times N public chat lines: to the line's arrival in Memo1's document
// (QTextDocument::contentsChange) and to the start and the end of the next
// paint of Memo1's viewport (an event filter that lets the paint run inside
// it). It says "ready bare", "ready qtfloor" and "ready chat" on stdout when
// each phase can begin. Last, it calls the window's handler directly, 1000 lines back to
// back: a line's cost with warm caches. Then it prints the figures. The
// first W samples of each phase are left out.
#include "qt/QtBeeper.h"
#include "qt/QtDialogs.h"
#include "qt/QtSettingsStore.h"
#include "qt/QtShell.h"
#include "qt/QtTrayIcon.h"
#include "platform/SocketUdpEndpoint.h"
#include "platform/TickSource.h"
#include "qt/uUdpChat.h"
#include "wire/Frame.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using corvella::SeptetPack;

std::int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "bench_latency: %s\n", what.c_str());
    std::exit(2);
}

// --name value pairs after the mode.
class TArgs
{
public:
    TArgs(int argc, char **argv)
    {
        for (int i = 2; i < argc; ++i) {
            const std::string key = argv[i];
            if (key.rfind("--", 0) != 0 || i + 1 >= argc)
                Fail("bad argument '" + key + "'");
            m_values[key.substr(2)] = argv[++i];
        }
    }

    std::string Text(const std::string &key, const std::string &fallback) const
    {
        const auto found = m_values.find(key);
        return found == m_values.end() ? fallback : found->second;
    }

    long Number(const std::string &key, long fallback) const
    {
        const auto found = m_values.find(key);
        return found == m_values.end() ? fallback : std::strtol(found->second.c_str(), nullptr, 10);
    }

private:
    std::map<std::string, std::string> m_values;
};

struct TSeries
{
    const char *Name;
    std::vector<double> Micros;
};

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = fraction * static_cast<double>(values.size() - 1);
    return values[std::min(static_cast<std::size_t>(rank + 0.5), values.size() - 1)];
}

double Median(const std::vector<double> &values)
{
    return Percentile(values, 0.5);
}

void PrintSeries(const TSeries &series)
{
    const std::vector<double> &v = series.Micros;
    std::printf("%-46s %7zu %9.1f %9.1f %9.1f\n", series.Name, v.size(), Median(v),
                Percentile(v, 0.99), v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()));
}

// ---- the bare phase ----

int OpenSocket(std::uint16_t port, bool broadcast)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        Fail(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    if (broadcast && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        Fail(std::string("SO_BROADCAST: ") + std::strerror(errno));
    if (port != 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            Fail("bind " + std::to_string(port) + ": " + std::strerror(errno));
    }
    return fd;
}

// Datagrams "B <seq> <send ns>"; ends after `expected` or a quiet spell.
std::vector<double> ReceiveBare(std::uint16_t port, long expected, long warmup, long idleSeconds,
                                long &lost)
{
    const int fd = OpenSocket(port, false);
    timeval quiet{idleSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
    std::printf("ready bare\n");
    std::fflush(stdout);
    std::vector<double> micros;
    long seen = 0;
    char buffer[256];
    while (seen < expected) {
        const ssize_t length = ::recv(fd, buffer, sizeof buffer - 1, 0);
        const std::int64_t now = NowNs();
        if (length < 0) {
            if (errno == EINTR)
                continue;
            break;   // quiet for idleSeconds: the sender is done
        }
        buffer[length] = '\0';
        long seq = 0;
        long long sent = 0;
        if (std::sscanf(buffer, "B %ld %lld", &seq, &sent) != 2)
            continue;
        ++seen;
        if (seq >= warmup)
            micros.push_back(static_cast<double>(now - sent) / 1000.0);
    }
    ::close(fd);
    lost = expected - seen;
    return micros;
}

// ---- the chat phase ----

struct TLineSample
{
    std::int64_t Sent = 0;
    std::int64_t InMemo = 0;
    std::int64_t PaintStart = 0;
    std::int64_t PaintEnd = 0;
};

// Watches Memo1 from outside: its document for new lines, its viewport for
// the paint that follows them.
class TMemoProbe final : public QObject
{
public:
    TMemoProbe(QPlainTextEdit *memo, long expected, long idleSeconds)
        : m_memo(memo), m_expected(expected)
    {
        m_samples.reserve(static_cast<std::size_t>(expected));
        connect(memo->document(), &QTextDocument::contentsChange, this,
                [this](int position) { LinesArrived(position); });
        memo->viewport()->installEventFilter(this);
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(static_cast<int>(idleSeconds * 1000));
        connect(&m_quiet, &QTimer::timeout, qApp, &QCoreApplication::quit);
        m_quiet.start();
    }

    const std::vector<TLineSample> &Samples() const { return m_samples; }
    long Seen() const { return static_cast<long>(m_samples.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_insidePaint || m_awaitingPaint.empty())
            return QObject::eventFilter(watched, event);
        const std::int64_t start = NowNs();
        // The scroll area paints the viewport from its own filter, which
        // runs after this one: dispatched again from here, the paint
        // happens inside this call and its end can be timed.
        m_insidePaint = true;
        QCoreApplication::sendEvent(watched, event);
        m_insidePaint = false;
        const std::int64_t end = NowNs();
        for (const std::size_t index : m_awaitingPaint) {
            m_samples[index].PaintStart = start;
            m_samples[index].PaintEnd = end;
        }
        m_awaitingPaint.clear();
        if (Seen() >= m_expected)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return true;
    }

private:
    // Lines that arrive together reach the log in one edit: every block
    // from the edit's start on is a line that has just arrived.
    void LinesArrived(int position)
    {
        const std::int64_t now = NowNs();
        const QTextDocument *document = m_memo->document();
        for (QTextBlock block = document->findBlock(position); block.isValid(); block = block.next()) {
            const QString line = block.text();
            const qsizetype colon = line.indexOf(QLatin1String(": "));
            if (colon < 0)
                continue;
            bool ok = false;
            const qlonglong sent = line.mid(colon + 2).toLongLong(&ok);
            if (!ok || sent <= m_lastSent)
                continue;
            m_lastSent = sent;
            m_samples.push_back({sent, now, 0, 0});
            m_awaitingPaint.push_back(m_samples.size() - 1);
        }
        m_quiet.start();
    }

    QPlainTextEdit *m_memo;
    const long m_expected;
    std::vector<TLineSample> m_samples;
    std::vector<std::size_t> m_awaitingPaint;
    qlonglong m_lastSent = -1;
    bool m_insidePaint = false;
    QTimer m_quiet;
};

// The bare Qt receiver: what every line costs a Qt window that reads on
// its GUI thread and shows the line, with nothing of the chat around it.
class TQtFloor final
{
public:
    explicit TQtFloor(std::uint16_t port)
        : m_fd(OpenSocket(port, false)), m_readable(m_fd, QSocketNotifier::Read)
    {
        const int flags = ::fcntl(m_fd, F_GETFL);
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
        m_log.setReadOnly(true);
        m_log.resize(320, 240);
        QObject::connect(&m_readable, &QSocketNotifier::activated, [this] { Drain(); });
    }
    ~TQtFloor() { ::close(m_fd); }
    TQtFloor(const TQtFloor &) = delete;
    TQtFloor &operator=(const TQtFloor &) = delete;

    QPlainTextEdit &Log() { return m_log; }

private:
    // What has arrived goes to the log in one edit, as the window's turn does.
    void Drain()
    {
        char buffer[1024];
        QString lines;
        for (;;) {
            const ssize_t length = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (length < 0)
                break;
            const std::string frame =
                corvella::SeptetUnpack(std::string_view(buffer, static_cast<std::size_t>(length)));
            const std::size_t bar = frame.rfind('|');
            if (bar == std::string::npos)
                continue;
            if (!lines.isEmpty())
                lines += QLatin1Char('\n');
            lines += QStringLiteral("SENDER: ") + QString::fromLatin1(frame.substr(bar + 1));
        }
        if (!lines.isEmpty())
            m_log.appendPlainText(lines);
    }

    const int m_fd;
    QSocketNotifier m_readable;
    QPlainTextEdit m_log;
};

struct TPaintSeries
{
    TSeries InLog;
    TSeries PaintStart;
    TSeries PaintEnd;
    TSeries PaintCost;
};

// names: of the four series, in TPaintSeries's order.
TPaintSeries PaintSeries(const std::array<const char *, 4> &names,
                         const std::vector<TLineSample> &samples, long warmup);

int Receive(const TArgs &args, char **argv)
{
    const long lines = args.Number("lines", 2000);
    const long bare = args.Number("bare", 2000);
    const long warmup = args.Number("warmup", 50);
    const long idleSeconds = args.Number("idle-timeout", 3);
    const auto barePort = static_cast<std::uint16_t>(args.Number("bare-port", 8291));
    const auto qtPort = static_cast<std::uint16_t>(args.Number("qt-port", 8292));

    long bareLost = 0;
    const std::vector<double> bareMicros =
        ReceiveBare(barePort, bare + warmup, warmup, idleSeconds, bareLost);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The benchmark's own options are not Qt's.
    static int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vek Program Settings"));
    QApplication::setApplicationName(QStringLiteral("Corvella"));

    std::vector<TLineSample> floorSamples;
    long floorSeen = 0;
    {
        TQtFloor floor(qtPort);
        floor.Log().show();
        TMemoProbe probe(&floor.Log(), lines + warmup, idleSeconds);
        QTimer::singleShot(0, &app, [] {
            std::printf("ready qtfloor\n");
            std::fflush(stdout);
        });
        QApplication::exec();
        floorSamples = probe.Samples();
        floorSeen = probe.Seen();
    }

    corvella::TSocketUdpEndpoint endpoint;
    corvella::TSystemTick tick;
    const std::string settingsPath = args.Text("settings", "");
    std::optional<corvella::qt::TQtSettingsStore> settings;
    if (settingsPath.empty())
        settings.emplace();
    else
        settings.emplace(QString::fromStdString(settingsPath));
    corvella::qt::TQtTrayIcon tray;
    corvella::qt::TQtDialogs dialogs;
    corvella::qt::TQtShell shell;
    corvella::qt::TQtBeeper beeper;
    const corvella::qt::TWindowServices services{&endpoint, &tick,  &*settings, &tray,
                                           &dialogs,  &shell, &beeper};
    corvella::qt::TFUdpChat window(services);
    if (window.StartFailed())
        Fail("the window could not open its socket");
    auto *memo = window.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
    if (memo == nullptr)
        Fail("no Memo1 in the window");
    window.show();
    TMemoProbe probe(memo, lines + warmup, idleSeconds);
    QTimer::singleShot(0, &app, [] {
        std::printf("ready chat\n");
        std::fflush(stdout);
    });
    QApplication::exec();

    // The same handler, called directly and back to back: what a line costs
    // with warm caches, next to what it costs arriving alone every period.
    std::vector<double> handlerMicros;
    for (int i = 0; i < 1000; ++i) {
        const std::string datagram = SeptetPack(std::string(corvella::kMagicWord) + "|M|"
                                                + std::to_string(1000000 + i) + "|DIRECT||line");
        const std::int64_t start = NowNs();
        window.Core().HandleDatagramNow(datagram, "192.0.2.1");
        handlerMicros.push_back(static_cast<double>(NowNs() - start) / 1000.0);
        QCoreApplication::processEvents();
    }

    const TPaintSeries corvella = PaintSeries(
        {"send -> line in Memo1 (contentsChange)", "send -> next paint of Memo1 starts",
         "send -> that paint has ended", "  the paint itself"},
        probe.Samples(), warmup);
    const TPaintSeries floor = PaintSeries(
        {"bare Qt receiver: send -> line in its log", "bare Qt receiver: send -> next paint",
         "bare Qt receiver: send -> that paint ended", "  its paint itself"},
        floorSamples, warmup);
    const TSeries &inMemo = corvella.InLog;
    const TSeries &paintStart = corvella.PaintStart;
    const TSeries &paintEnd = corvella.PaintEnd;
    const TSeries &paintCost = corvella.PaintCost;

    std::printf("result\n");
    std::printf("%-46s %7s %9s %9s %9s\n", "one way, microseconds", "samples", "median", "p99",
                "min");
    PrintSeries({"bare broadcast, socket to socket", bareMicros});
    PrintSeries(inMemo);
    PrintSeries(paintStart);
    PrintSeries(paintEnd);
    PrintSeries(paintCost);
    PrintSeries(floor.InLog);
    PrintSeries(floor.PaintStart);
    PrintSeries(floor.PaintEnd);
    PrintSeries(floor.PaintCost);
    PrintSeries({"the handler alone, warm, called back to back", handlerMicros});
    std::printf("lost: %ld bare datagrams, %ld lines of the bare Qt receiver, %ld chat lines "
                "(of %ld each after %ld for warm-up)\n",
                bareLost, lines + warmup - floorSeen, lines + warmup - probe.Seen(), bare, warmup);
    const double floorInLog = Median(floor.InLog.Micros);
    const double floorPaint = Median(floor.PaintStart.Micros);
    const double floorEnded = Median(floor.PaintEnd.Micros);
    if (floorInLog > 0 && floorPaint > 0 && floorEnded > 0)
        std::printf("ratio to the bare Qt receiver, medians: line in the log %.2f (goal 1.4), "
                    "next paint %.2f (goal 1.25), paint ended %.2f\n",
                    Median(inMemo.Micros) / floorInLog, Median(paintStart.Micros) / floorPaint,
                    Median(paintEnd.Micros) / floorEnded);
    const double bareMedian = Median(bareMicros);
    if (bareMedian > 0) {
        const double next = Median(paintStart.Micros);
        const double ended = Median(paintEnd.Micros);
        std::printf("ratio to bare, medians: line in Memo1 %.2f, next paint %.2f, "
                    "paint ended %.2f\n",
                    Median(inMemo.Micros) / bareMedian, next / bareMedian, ended / bareMedian);
        const double goal = 2 * bareMedian + 200;
        std::printf("goal: send -> next paint median <= 2 x bare + 200 us = %.1f us: %s (%.1f us);"
                    " with the paint itself: %s (%.1f us)\n",
                    goal, next <= goal ? "met" : "missed", next, ended <= goal ? "met" : "missed",
                    ended);
    }
    std::fflush(stdout);
    return 0;
}

TPaintSeries PaintSeries(const std::array<const char *, 4> &names,
                         const std::vector<TLineSample> &samples, long warmup)
{
    TPaintSeries series{{names[0], {}}, {names[1], {}}, {names[2], {}}, {names[3], {}}};
    const auto micros = [](std::int64_t from, std::int64_t to) {
        return static_cast<double>(to - from) / 1000.0;
    };
    for (auto i = static_cast<std::size_t>(std::min<long>(warmup, static_cast<long>(samples.size())));
         i < samples.size(); ++i) {
        const TLineSample &line = samples[i];
        series.InLog.Micros.push_back(micros(line.Sent, line.InMemo));
        if (line.PaintEnd == 0)
            continue;
        series.PaintStart.Micros.push_back(micros(line.Sent, line.PaintStart));
        series.PaintEnd.Micros.push_back(micros(line.Sent, line.PaintEnd));
        series.PaintCost.Micros.push_back(micros(line.PaintStart, line.PaintEnd));
    }
    return series;
}

// ---- the sender ----

int Send(const TArgs &args)
{
    const std::string kind = args.Text("kind", "chat");
    const long count = args.Number("count", 2050);
    const long periodUs = args.Number("period-us", 2000);
    const auto port = static_cast<std::uint16_t>(args.Number("port", kind == "bare" ? 8291 : 8290));
    const std::string name = args.Text("name", "SENDER");
    if (kind != "bare" && kind != "chat")
        Fail("--kind is bare or chat");

    const int fd = OpenSocket(0, true);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long seq = 0; seq < count; ++seq) {
        next.tv_nsec += periodUs * 1000;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        // Everything but the clock is ready before it is read.
        const std::string head = kind == "bare" ? "B " + std::to_string(seq) + ' '
                                                : std::string(corvella::kMagicWord) + "|M|"
                                                      + std::to_string(seq) + '|' + name + "||";
        const std::int64_t sent = NowNs();
        const std::string text = head + std::to_string(sent);
        const std::string datagram = kind == "bare" ? text : SeptetPack(text);
        if (::sendto(fd, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr *>(&target), sizeof target)
            < 0)
            Fail(std::string("sendto: ") + std::strerror(errno));
    }
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const TArgs args(argc, argv);
    if (mode == "receive")
        return Receive(args, argv);
    if (mode == "send")
        return Send(args);
    Fail("usage: bench_latency receive|send [--option value ...]");
}
