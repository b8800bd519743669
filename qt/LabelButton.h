#pragma once

#include <QLabel>

namespace corvella::qt {

// A label that acts as a button (the window's Send): it keeps the label's
// look, and assistive technology sees a push button with the label's
// accessible name and description, whose press action emits Pressed().
// Mouse handling stays with the owner.
class TLabelButton final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLabelButton)

public:
    explicit TLabelButton(const QString &text, QWidget *parent = nullptr);
    ~TLabelButton() override;

    // What the accessible press action does.
    void Press();

Q_SIGNALS:
    void Pressed();
};

} // namespace corvella::qt
