#include "qt/BoundedLog.h"

#include <QPlainTextEdit>
#include <QPoint>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace corvella::qt {

void AppendToBoundedLog(QPlainTextEdit *log, const QString &text, int limit)
{
    QScrollBar *bar = log->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    // The place is kept by line, not by scroll value: the value counts
    // wrapped lines, and what a line wraps into is known only once it has
    // been shown.
    const int topLine = atEnd ? 0 : log->cursorForPosition(QPoint(0, 0)).blockNumber();

    log->appendPlainText(text);

    QTextDocument *document = log->document();
    const int excess = document->blockCount() - limit;
    if (excess <= 0)
        return;

    // Positions only: no line is laid out to find the cut.
    QTextCursor cut(document);
    cut.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();

    if (atEnd)
        bar->setValue(bar->maximum());
    else
        bar->setValue(document->findBlockByNumber(qMax(0, topLine - excess)).firstLineNumber());
}

} // namespace corvella::qt
