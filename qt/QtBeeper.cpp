/*
 * Passes each beep request to QApplication's static call and keeps no state.
 */
#include "qt/QtBeeper.h"

#include <QApplication>

namespace corvella::qt {

void TQtBeeper::Beep()
{
    QApplication::beep();
}

} // namespace corvella::qt
