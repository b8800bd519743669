#pragma once

#include "core/Presentation.h"

#include <vector>

namespace corvella {

// Where the window was when it closed: its normal (not maximized) frame in
// the desktop's pixels, and whether it was maximized. Kept with the
// preferences.
struct TWindowPlace
{
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Maximized = false;
};

bool operator==(const TWindowPlace &a, const TWindowPlace &b);

// True when the window can go back there: at least its minimum size, and
// enough of its top strip (where the title bar is) on one of the screens'
// work areas to take hold of it. A monitor unplugged since, or a desktop
// made smaller, leaves a place that is not: the window then takes its
// default place.
bool PlaceFits(const TWindowPlace &place, const std::vector<TDesignRect> &screens, int minimumWidth,
               int minimumHeight);

} // namespace corvella
