// The log's bound: the oldest whole lines go, the rest stay in order, and a
// reader keeps the place where they left the view.

#include "qt/BoundedLog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>

#include <ostream>

namespace corvella::testing {

using namespace corvella::qt;
namespace {

QString Line(int number, int width = 0)
{
    QString text = QStringLiteral("line %1").arg(number);
    return width > 0 ? text + QString(width, QLatin1Char('.')) : text;
}

// Lines first..last, joined as the window joins a turn's lines.
QString Lines(int first, int last, int width = 0)
{
    QStringList lines;
    for (int number = first; number <= last; ++number)
        lines << Line(number, width);
    return lines.join(QChar(QChar::ParagraphSeparator));
}

// Built through Lines, so the expected text and the appended text cannot drift apart.
QStringList Expected(int first, int last)
{
    return Lines(first, last).split(QChar(QChar::ParagraphSeparator));
}

// The document's blocks come back from toPlainText separated by newlines, not by the paragraph
// separators they were appended with.
QStringList Shown(const QPlainTextEdit &log)
{
    return log.toPlainText().split(QLatin1Char('\n'));
}

// A log as the window has it: read-only, no undo, wrapping at its width.
class TLog : public QPlainTextEdit
{
public:
    TLog()
    {
        setReadOnly(true);
        setUndoRedoEnabled(false);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Small enough that 200 lines overflow the view, which gives the scroll bar tests a range
        // to move in.
        resize(240, 120);
    }
    // firstVisibleBlock is protected in QPlainTextEdit, which is why the tests use a subclass.
    QString TopLine() const { return firstVisibleBlock().text(); }
};

struct TBoundCase
{
    const char *Name;
    int Before;   // lines already in the log
    int Added;    // lines of the turn
};

std::ostream &operator<<(std::ostream &out, const TBoundCase &c)
{
    return out << c.Name;
}

constexpr int kLimit = 5;

class BoundedLog : public ::testing::TestWithParam<TBoundCase>
{
};

// Fills the log with one append and adds the turn with a second, so the bound is met both with and
// without lines already there.
TEST_P(BoundedLog, KeepsExactlyTheLastLinesInOrder)
{
    const TBoundCase &c = GetParam();
    TLog log;
    // With 0 the first append is left out, and the turn itself meets an untouched log.
    if (c.Before > 0)
        AppendToBoundedLog(&log, Lines(1, c.Before), kLimit);
    AppendToBoundedLog(&log, Lines(c.Before + 1, c.Before + c.Added), kLimit);

    const int total = c.Before + c.Added;
    const int first = total > kLimit ? total - kLimit + 1 : 1;
    EXPECT_EQ(Shown(log), Expected(first, total));
    // The block count also catches a stray empty block left by the trimming.
    EXPECT_EQ(log.document()->blockCount(), total - first + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, BoundedLog,
    ::testing::Values(TBoundCase{"BelowTheBoundNothingGoes", 3, 1},
                      TBoundCase{"ReachingTheBoundNothingGoes", 4, 1},
                      TBoundCase{"OneLineBeyondTheOldestGoes", 5, 1},
                      TBoundCase{"ATurnAcrossTheBound", 3, 4},
                      TBoundCase{"ATurnLongerThanTheBound", 2, 8},
                      TBoundCase{"AnEmptyLogAndATurnLongerThanTheBound", 0, 12}),
    [](const ::testing::TestParamInfo<TBoundCase> &info) { return info.param.Name; });

TEST(BoundedLogView, AReaderWhoScrolledBackKeepsSeeingTheSameLines)
{
    // Long lines wrap, so one dropped line is several lines of the scroll bar.
    for (const int width : {0, 60}) {
        SCOPED_TRACE(width);
        TLog log;
        log.show();
        AppendToBoundedLog(&log, Lines(1, 200, width), 200);
        QApplication::processEvents();
        // The middle of the log lies well past the 30 lines that the next append pushes out, so
        // the line at the top survives and can be compared.
        log.verticalScrollBar()->setValue(log.verticalScrollBar()->maximum() / 2);
        QApplication::processEvents();
        const QString top = log.TopLine();
        ASSERT_FALSE(top.startsWith(QStringLiteral("line 1.")));

        AppendToBoundedLog(&log, Lines(201, 230, width), 200);
        QApplication::processEvents();
        EXPECT_EQ(log.TopLine(), top);
        EXPECT_EQ(log.document()->firstBlock().text(), Line(31, width));
    }
}

// A view that stands at the maximum must follow the new lines, unlike one that was scrolled back.
TEST(BoundedLogView, AReaderAtTheEndStaysAtTheEnd)
{
    TLog log;
    log.show();
    AppendToBoundedLog(&log, Lines(1, 200), 200);
    QApplication::processEvents();
    ASSERT_EQ(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());

    AppendToBoundedLog(&log, Lines(201, 230), 200);
    QApplication::processEvents();
    EXPECT_EQ(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
    EXPECT_EQ(log.document()->lastBlock().text(), Line(230));
}

TEST(BoundedLogView, AReaderWhoseLinesAreDroppedSeesTheOldestKept)
{
    TLog log;
    log.show();
    AppendToBoundedLog(&log, Lines(1, 200), 200);
    QApplication::processEvents();
    log.verticalScrollBar()->setValue(0);
    QApplication::processEvents();

    AppendToBoundedLog(&log, Lines(201, 230), 200);
    QApplication::processEvents();
    EXPECT_EQ(log.TopLine(), Line(31));
}

} // namespace
} // namespace corvella::testing
