#pragma once

#include "qt/Dialogs.h"

namespace corvella::qt {

// Modal QMessageBox; the text is always shown as plain text.
class TQtDialogs final : public IDialogs
{
public:
    void ShowMessage(QWidget *owner, const QString &text, const QString &caption,
                     TMessageIcon icon) override;
};

} // namespace corvella::qt
