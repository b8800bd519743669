#pragma once

#include "qt/Shell.h"

namespace corvella::qt {

// QApplication::beep: the display's bell.
class TQtBeeper final : public IBeeper
{
public:
    void Beep() override;
};

} // namespace corvella::qt
