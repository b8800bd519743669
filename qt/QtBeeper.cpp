#include "qt/QtBeeper.h"

#include <QApplication>

namespace corvella {

void TQtBeeper::Beep()
{
    QApplication::beep();
}

} // namespace corvella
