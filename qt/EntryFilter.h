#pragma once

#include <QValidator>

class QLineEdit;

namespace corvella::qt {

// Keeps out of the message entry what the typing rule refuses (the core's
// EntryAccepts). As the entry's validator it works where the text changes,
// so paste, drop and input methods are all filtered. A keystroke (or an input method's commit) that
// brings only refused characters is stopped before the entry sees it: the
// entry would first replace its selection and clear its undo history.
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
