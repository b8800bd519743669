#include "qt/EntryFilter.h"

#include "core/Presentation.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace corvella::qt {

namespace {

// Text that the entry would insert and that the filter refuses whole. Only
// characters above the highest the entry takes count: Return and Escape
// come as text too, and the entry handles them as keys, inserting nothing.
bool RefusedWhole(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return c.unicode() > kHighestEntryChar;
           });
}

} // namespace

TEntryFilter::TEntryFilter(QObject *parent) : QValidator(parent) {}

TEntryFilter *TEntryFilter::Install(QLineEdit *entry)
{
    auto *filter = new TEntryFilter(entry);
    entry->setValidator(filter);
    entry->installEventFilter(filter);
    return filter;
}

bool TEntryFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Shortcuts (Ctrl+V, Ctrl+Z...) carry control characters, never these.
        if (RefusedWhole(key->text()))
            return true;
    } else if (event->type() == QEvent::InputMethod) {
        auto *input = static_cast<QInputMethodEvent *>(event);
        if (RefusedWhole(input->commitString()) && input->replacementLength() == 0) {
            // The composition ends with nothing committed: what it showed
            // while composing goes, the text stays as it was.
            QInputMethodEvent nothing(input->preeditString(), input->attributes());
            QCoreApplication::sendEvent(watched, &nothing);
            return true;
        }
    }
    return QValidator::eventFilter(watched, event);
}

bool TEntryFilter::Accepts(QChar c)
{
    // A character beyond 16 bits comes as two surrogates, each refused.
    return EntryAccepts(c.unicode());
}

QValidator::State TEntryFilter::validate(QString &input, int &pos) const
{
    // Scan first: most edits refuse nothing, and then the text is not detached.
    const auto refused = std::find_if_not(input.cbegin(), input.cend(), Accepts);
    if (refused == input.cend())
        return Acceptable;

    const qsizetype cursor = std::clamp<qsizetype>(pos, 0, input.size());
    qsizetype removedBeforeCursor = 0;
    qsizetype kept = refused - input.cbegin();
    for (qsizetype i = kept; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (Accepts(c))
            input[kept++] = c;
        else if (i < cursor)
            ++removedBeforeCursor;
    }
    input.truncate(kept);
    pos = static_cast<int>(cursor - removedBeforeCursor);
    return Acceptable;
}

} // namespace corvella::qt
