#pragma once

#include "qt/Shell.h"

namespace corvella {

// QApplication::beep: MessageBeep on Windows, the display's bell on X11.
class TQtBeeper final : public IBeeper
{
public:
    void Beep() override;
};

} // namespace corvella
