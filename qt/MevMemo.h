#pragma once

#include <QPlainTextEdit>

namespace corvella::qt {

// A multi-line text control that hides its caret whenever it gains focus.
class TMevMemo final : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(bool HideCaret READ HideCaret WRITE SetHideCaret)
    Q_DISABLE_COPY_MOVE(TMevMemo)

public:
    explicit TMevMemo(QWidget *parent = nullptr);

    bool HideCaret() const;
    void SetHideCaret(bool value);

protected:
    void focusInEvent(QFocusEvent *event) override;

private:
    void ApplyCaret();

    bool m_hideCaret = true;
    int m_caretWidth = 1;   // the style's width, restored when the caret shows
};

} // namespace corvella::qt
