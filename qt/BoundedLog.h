#pragma once

class QPlainTextEdit;
class QString;

namespace corvella::qt {

// Adds text (lines joined by the paragraph separator) at the end of log in
// one edit, then drops the oldest whole lines beyond limit. A reader who has
// scrolled back keeps seeing the same lines while older ones go; one who is
// at the end stays at the end. The log's undo must be off, so that what is
// dropped is really freed.
//
// QPlainTextEdit's own maximumBlockCount is not used: it finds the cut by
// moving a cursor block by block, which lays out every dropped line (about
// 0.3 ms a long line), and it corrects the view for one dropped line only.
void AppendToBoundedLog(QPlainTextEdit *log, const QString &text, int limit);

} // namespace corvella::qt
