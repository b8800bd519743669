#include "core/WindowPlace.h"

#include <algorithm>

namespace corvella {

namespace {

// How much of the top strip must be on one screen to drag the window back.
constexpr int kGripWidth = 40;
constexpr int kGripHeight = 16;
// Nothing larger is a real window: a stored value gone wrong.
constexpr int kLargest = 32767;

} // namespace

bool operator==(const TWindowPlace &a, const TWindowPlace &b)
{
    return a.Left == b.Left && a.Top == b.Top && a.Width == b.Width && a.Height == b.Height
           && a.Maximized == b.Maximized;
}

bool PlaceFits(const TWindowPlace &place, const std::vector<TDesignRect> &screens, int minimumWidth,
               int minimumHeight)
{
    if (place.Width < minimumWidth || place.Height < minimumHeight || place.Width > kLargest
        || place.Height > kLargest || place.Left < -kLargest || place.Left > kLargest
        || place.Top < -kLargest || place.Top > kLargest)
        return false;
    const long long right = static_cast<long long>(place.Left) + place.Width;
    for (const TDesignRect &screen : screens) {
        const long long screenRight = static_cast<long long>(screen.X) + screen.Width;
        const long long screenBottom = static_cast<long long>(screen.Y) + screen.Height;
        const long long wide = std::min(right, screenRight) - std::max<long long>(place.Left, screen.X);
        // The strip's top must be on the screen: a title bar above the
        // screen's top cannot be reached.
        const bool topOn = place.Top >= screen.Y && place.Top + kGripHeight <= screenBottom;
        if (wide >= kGripWidth && topOn)
            return true;
    }
    return false;
}

} // namespace corvella
