/*
 * Makes a copy of an icon with a round mark drawn into its top right corner. NewMarkedIcon reads
 * the icon's bitmaps as 32-bit pixels through Pixels, gives them an alpha channel if they have
 * none, lets DrawUnreadMark paint over them, and builds a new icon from the result. The bitmaps
 * made on the way are deleted here, and the caller's icon is left as it was.
 */
#include "win32/UnreadMark.h"

#include <algorithm>

namespace corvella::win32 {

namespace {

constexpr std::uint32_t kMark = 0xFFDC1E1E;   // opaque (220, 30, 30)
constexpr std::uint32_t kRim = 0xFFFFFFFF;

} // namespace

void DrawUnreadMark(std::vector<std::uint32_t> &pixels, int size)
{
    // Half the icon wide, in its top right quarter.
    const double radius = size / 4.0;
    const double cx = size - radius;
    const double cy = radius;
    // At size 16 the radius is 4, the centre (12, 4) and the rim 1 pixel; at size 32 they are 8,
    // (24, 8) and 2.
    const double rim = std::max(1.0, size / 16.0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Measured from the pixel's middle and compared as squares. At size 16, pixel (12, 4)
            // gives 0.5 and is mark, (15, 4) gives 12.5, between 9 and 16, and is rim, and (15, 0)
            // gives 24.5 and stays as it was.
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            const double d = dx * dx + dy * dy;
            if (d <= (radius - rim) * (radius - rim))
                pixels[static_cast<std::size_t>(y * size + x)] = kMark;
            else if (d <= radius * radius)
                pixels[static_cast<std::size_t>(y * size + x)] = kRim;
        }
    }
}

namespace {

// bitmap's pixels as 32-bit BGRA, top row first; empty when unreadable.
std::vector<std::uint32_t> Pixels(HBITMAP bitmap, int size)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    // A negative height asks for the top row first, which the index y * size + x relies on.
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    HDC screen = GetDC(nullptr);
    const int lines = GetDIBits(screen, bitmap, 0, static_cast<UINT>(size), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (lines != size)
        pixels.clear();
    return pixels;
}

} // namespace

HICON NewMarkedIcon(HICON icon, int size)
{
    ICONINFO parts{};
    // GetIconInfo makes new bitmaps that belong to the caller, hence the DeleteObject loops on the
    // paths below.
    if (!GetIconInfo(icon, &parts))
        return nullptr;
    BITMAP shape{};
    // A black-and-white icon has no colour bitmap, so its width is read from the mask.
    GetObjectW(parts.hbmColor != nullptr ? parts.hbmColor : parts.hbmMask, sizeof shape, &shape);
    if (shape.bmWidth != size) {
        // Another size has bitmaps of its own size: a copy at the size asked for.
        for (HBITMAP bitmap : {parts.hbmColor, parts.hbmMask})
            if (bitmap != nullptr)
                DeleteObject(bitmap);
        HICON sized = static_cast<HICON>(CopyImage(icon, IMAGE_ICON, size, size, 0));
        const bool read = sized != nullptr && GetIconInfo(sized, &parts);
        // The bitmaps in parts are copies of their own and outlive the icon they were read from.
        if (sized != nullptr)
            DestroyIcon(sized);
        if (!read)
            return nullptr;
    }
    std::vector<std::uint32_t> pixels = parts.hbmColor != nullptr ? Pixels(parts.hbmColor, size)
                                                                  : std::vector<std::uint32_t>{};
    const std::vector<std::uint32_t> mask = Pixels(parts.hbmMask, size);
    for (HBITMAP bitmap : {parts.hbmColor, parts.hbmMask})
        if (bitmap != nullptr)
            DeleteObject(bitmap);
    // An icon without a colour bitmap ends here too, since its pixels were left empty.
    if (pixels.empty() || mask.empty())
        return nullptr;
    // An icon without alpha of its own: the mask says what is transparent.
    const bool alpha = std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
    // A white mask pixel means transparent and becomes 0; any other keeps its colour and is made
    // opaque. Without this, alpha 0 throughout would leave only the mark visible.
    if (!alpha)
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (mask[i] & 0x00FFFFFFu) != 0 ? 0u : (pixels[i] | 0xFF000000u);
    DrawUnreadMark(pixels, size);

    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void *bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO *>(&header), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (colour == nullptr)
        return nullptr;
    std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t *>(bits));
    // The mask from the alpha: transparent (1) where nothing is drawn.
    const int stride = ((size + 15) / 16) * 2;
    // CreateBitmap wants rows padded to 16 bits: size 16 gives 2 bytes a row, size 20 gives 4.
    // Within a row the leftmost pixel is the highest bit, so x = 10 is bit 0x20 of byte 1.
    std::vector<BYTE> maskBits(static_cast<std::size_t>(stride) * static_cast<std::size_t>(size), 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if ((pixels[static_cast<std::size_t>(y * size + x)] >> 24) == 0)
                maskBits[static_cast<std::size_t>(y * stride + x / 8)] |= static_cast<BYTE>(0x80 >> (x % 8));
    HBITMAP maskBitmap = CreateBitmap(size, size, 1, 1, maskBits.data());
    ICONINFO made{};
    made.fIcon = TRUE;
    made.hbmColor = colour;
    made.hbmMask = maskBitmap;
    HICON marked = maskBitmap != nullptr ? CreateIconIndirect(&made) : nullptr;
    // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
    DeleteObject(colour);
    if (maskBitmap != nullptr)
        DeleteObject(maskBitmap);
    return marked;
}

} // namespace corvella::win32
