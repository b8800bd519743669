#include "qt/EntryFilter.h"

#include <algorithm>

namespace corvella {

TEntryFilter::TEntryFilter(QObject *parent) : QValidator(parent) {}

bool TEntryFilter::Accepts(QChar c)
{
    const char16_t code = c.unicode();
    return code != 10 && code != 13 && code != 27 && code <= 126;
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

} // namespace corvella
