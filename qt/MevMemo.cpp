#include "qt/MevMemo.h"

namespace corvella::qt {

TMevMemo::TMevMemo(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_caretWidth(cursorWidth())
{
    SetHideCaret(true);
}

bool TMevMemo::HideCaret() const
{
    return m_hideCaret;
}

void TMevMemo::SetHideCaret(bool value)
{
    m_hideCaret = value;
    // Qt draws no caret without focus; a focused memo follows at once.
    if (hasFocus())
        ApplyCaret();
}

void TMevMemo::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    ApplyCaret();
}

void TMevMemo::ApplyCaret()
{
    // A zero-width caret keeps the cursor (keyboard selection, input methods)
    // and only stops it being drawn.
    if (m_hideCaret)
        setCursorWidth(0);
    else if (cursorWidth() == 0)
        setCursorWidth(m_caretWidth);
}

} // namespace corvella::qt
