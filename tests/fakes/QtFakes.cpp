#include "QtFakes.h"

namespace corvella::testing {

void TFakeDialogs::ShowMessage(QWidget *owner, const QString &text, const QString &caption,
                               TMessageIcon icon)
{
    Boxes.push_back({owner, text, caption, icon});
    if (WhileOpen)
        WhileOpen();
}

bool TFakeShell::Open(QWidget *owner, const QString &verb, const QString &file,
                      const QString &parameters, const QString &directory, int showCommand)
{
    Opens.push_back({owner, verb, file, parameters, directory, showCommand});
    return !FailOpen;
}

} // namespace corvella::testing
