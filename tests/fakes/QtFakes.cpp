#include "QtFakes.h"

namespace corvella::testing {

void TFakeDialogs::ShowMessage(QWidget *owner, const QString &text, const QString &caption,
                               TMessageIcon icon)
{
    Boxes.push_back({owner, text, caption, icon});
    if (WhileOpen)
        WhileOpen();
}

bool TFakeShell::Open(const QString &file)
{
    Opens.push_back(file);
    return !FailOpen;
}

} // namespace corvella::testing
