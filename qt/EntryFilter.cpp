#include "qt/EntryFilter.h"

#include "core/Presentation.h"
#include "core/Transliteration.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <optional>

namespace corvella::qt {

namespace {

// What the entry puts in for one UTF-16 unit: itself, its ASCII form, or
// nothing. Every form is BMP, so a surrogate (half of a character beyond
// 16 bits) has none.
QString EntryForm(QChar c)
{
    if (c.unicode() <= kHighestEntryChar)
        return TEntryFilter::Accepts(c) ? QString(c) : QString();
    QString kept;
    for (const char a : AsciiForm(c.unicode()).value_or(""))
        if (TEntryFilter::Accepts(QChar::fromLatin1(a)))
            kept += QChar::fromLatin1(a);
    return kept;
}

bool NeedsForm(QChar c)
{
    return c.unicode() > kHighestEntryChar;
}

// Typed text that holds characters with ASCII forms, made of those forms;
// nothing when the text needs none. Only characters above the highest the
// entry takes count: Return and Escape come as text too, and the entry
// handles them as keys, inserting nothing.
std::optional<QString> TypedForms(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), NeedsForm))
        return std::nullopt;
    QString forms;
    for (const QChar c : text)
        forms += EntryForm(c);
    return forms;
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
        // A typed "é" goes in as "e", one undo step, through the entry's own insert.
        if (const auto forms = TypedForms(key->text())) {
            if (auto *entry = qobject_cast<QLineEdit *>(watched); entry && !forms->isEmpty())
                entry->insert(*forms);
            return true;
        }
    } else if (event->type() == QEvent::InputMethod) {
        auto *input = static_cast<QInputMethodEvent *>(event);
        if (const auto forms = TypedForms(input->commitString())) {
            if (forms->isEmpty() && input->replacementLength() == 0) {
                // The composition ends with nothing committed: what it showed
                // while composing goes, the text stays as it was.
                QInputMethodEvent nothing(input->preeditString(), input->attributes());
                QCoreApplication::sendEvent(watched, &nothing);
                return true;
            }
            QInputMethodEvent made(input->preeditString(), input->attributes());
            made.setCommitString(*forms, input->replacementStart(), input->replacementLength());
            QCoreApplication::sendEvent(watched, &made);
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

    // Pasted or dropped text: each character as the entry takes it, its
    // ASCII form where it has one; the cursor moves with what changed before it.
    const qsizetype cursor = std::clamp<qsizetype>(pos, 0, input.size());
    const qsizetype first = refused - input.cbegin();
    QString made = input.left(first);
    qsizetype madeCursor = cursor <= first ? cursor : -1;
    for (qsizetype i = first; i < input.size(); ++i) {
        if (i == cursor)
            madeCursor = made.size();
        made += EntryForm(input.at(i));
    }
    if (madeCursor < 0)
        madeCursor = made.size();
    // Forms are longer than their characters: what would pass the entry's
    // limit goes from just before the cursor (the end of a paste), never
    // from the text after it, which the entry would cut.
    const auto *entry = qobject_cast<const QLineEdit *>(parent());
    if (const qsizetype excess = entry ? made.size() - entry->maxLength() : 0; excess > 0) {
        const qsizetype cut = std::min(excess, madeCursor);
        made.remove(madeCursor - cut, cut);
        madeCursor -= cut;
    }
    input = made;
    pos = static_cast<int>(madeCursor);
    return Acceptable;
}

} // namespace corvella::qt
