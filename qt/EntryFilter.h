#pragma once

#include <QValidator>

namespace corvella {

// Keeps out of the message entry what the wire cannot carry: line feed,
// carriage return, escape, and every character above 126. Works where the
// text changes, so typing, paste, drop and input methods are all filtered.
class TEntryFilter final : public QValidator
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TEntryFilter)

public:
    explicit TEntryFilter(QObject *parent = nullptr);

    // The typing rule for one character.
    static bool Accepts(QChar c);

    State validate(QString &input, int &pos) const override;
};

} // namespace corvella
