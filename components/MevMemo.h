#pragma once

#include <QPlainTextEdit>

namespace corvella {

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
    bool m_hideCaret = true;
};

} // namespace corvella
