#pragma once

#include "core/Presentation.h"

#include <QString>

class QWidget;

namespace corvella::qt {

// Modal message boxes. Tests substitute a recorder, so no modal loop runs.
class IDialogs
{
public:
    virtual ~IDialogs() = default;
    virtual void ShowMessage(QWidget *owner, const QString &text, const QString &caption,
                             TMessageIcon icon) = 0;
};

} // namespace corvella::qt
