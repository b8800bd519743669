#pragma once

#include <QValidator>

class QLineEdit;

namespace corvella::qt {

// Keeps out of the message entry what the typing rule refuses (the core's
// EntryAccepts), and puts in a character's ASCII form (the core's
// AsciiForm) where it has one: "é" goes in as "e", "€" as "EUR". As the entry's validator it works where the text changes,
// so paste, drop and input methods are all filtered. A keystroke (or an input method's commit) that
// brings characters above ASCII is stopped before the entry sees it and its
// forms inserted instead (nothing, when it has none): the entry would first
// replace its selection and clear its undo history where the validator
// changes the text.
class TEntryFilter final : public QValidator
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TEntryFilter)

public:
    explicit TEntryFilter(QObject *parent = nullptr);

    // Makes a filter owned by entry, its validator and its key filter.
    static TEntryFilter *Install(QLineEdit *entry);

    // The typing rule for one UTF-16 unit.
    static bool Accepts(QChar c);

    State validate(QString &input, int &pos) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace corvella::qt
