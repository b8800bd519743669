// What the log's bound costs under a flood: lines added in turns of 2 048,
// as the window adds a turn's lines, into a shown log, with no bound, with
// QPlainTextEdit's own maximumBlockCount and with the window's
// AppendToBoundedLog. Prints the time per line and the growth of the
// resident size; reports figures, never fails.
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/log/bench_log

#include "core/ChatView.h"
#include "qt/BoundedLog.h"
#include "qt/MevMemo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

enum class TMode { Unbounded, QtMaximumBlockCount, Bounded };

const char *Name(TMode mode)
{
    switch (mode) {
    case TMode::Unbounded: return "no bound";
    case TMode::QtMaximumBlockCount: return "maximumBlockCount";
    case TMode::Bounded: return "AppendToBoundedLog";
    }
    return "";
}

double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kib = 0;
    while (status >> key)
        if (key == "VmRSS:" && status >> kib)
            break;
    return kib / 1024.0;
}

void Run(TMode mode, int total, int length)
{
    corvella::qt::TMevMemo log;
    log.setReadOnly(true);
    log.setUndoRedoEnabled(false);
    log.resize(355, 211);
    log.show();
    if (mode == TMode::QtMaximumBlockCount)
        log.setMaximumBlockCount(corvella::kLogLineLimit);
    QApplication::processEvents();
    const double before = ResidentMiB();
    double peak = before;

    constexpr int kTurn = 2048;
    const QString text(length, QLatin1Char('x'));
    QElapsedTimer clock;
    clock.start();
    for (int added = 0; added < total;) {
        QStringList lines;
        for (int i = 0; i < kTurn && added < total; ++i, ++added)
            lines << QStringLiteral("~HOST%1: ").arg(added % 10000) + text;
        const QString turn = lines.join(QChar(QChar::ParagraphSeparator));
        if (mode == TMode::Bounded)
            corvella::qt::AppendToBoundedLog(&log, turn, corvella::kLogLineLimit);
        else
            log.appendPlainText(turn);
        QApplication::processEvents();
        peak = std::max(peak, ResidentMiB());
    }
    const double microseconds = clock.nsecsElapsed() / 1000.0 / total;
    std::printf("%-20s %8d lines of %5d chars: %8.2f us/line, resident +%6.1f MiB (peak +%6.1f), %d lines kept\n",
                Name(mode), total, length, microseconds, ResidentMiB() - before, peak - before,
                log.document()->blockCount());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    for (const int length : {20, 1150})
        for (const int total : {corvella::kLogLineLimit, 3 * corvella::kLogLineLimit})
            for (const TMode mode : {TMode::Unbounded, TMode::QtMaximumBlockCount, TMode::Bounded})
                Run(mode, total, length);
    return 0;
}
