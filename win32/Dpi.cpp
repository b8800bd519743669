/*
 * Finds the dots per inch that apply to a window and converts the design's sizes and window
 * rectangles to them. The scaling functions take the dpi as an argument and keep no state. Newer
 * system functions are looked up by name once and kept in static variables, with older calls
 * taking over where they are missing.
 */
#include "win32/Dpi.h"

namespace corvella::win32 {

namespace {

// Looked up at run time: Windows 7 and 8 have neither.
template <typename TFunction>
TFunction User32Function(const char *name)
{
    // The step through a plain function pointer keeps compilers from warning about the cast
    // between unlike types. A missing name gives null, which callers must test.
    return reinterpret_cast<TFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

using TGetDpiForWindow = UINT(WINAPI *)(HWND);
using TAdjustWindowRectExForDpi = BOOL(WINAPI *)(RECT *, DWORD, BOOL, DWORD, UINT);

TDesignRect ScaledRect(const TDesignRect &rect, UINT dpi)
{
    return {Scaled(rect.X, dpi), Scaled(rect.Y, dpi), Scaled(rect.Width, dpi), Scaled(rect.Height, dpi)};
}

} // namespace

UINT WindowDpi(HWND window)
{
    static const auto getDpiForWindow = User32Function<TGetDpiForWindow>("GetDpiForWindow");
    if (window != nullptr && getDpiForWindow != nullptr) {
        // Zero means failure, for instance for an invalid handle, and falls through to the
        // screen's value.
        if (const UINT dpi = getDpiForWindow(window))
            return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

int Scaled(int designPixels, UINT dpi)
{
    // MulDiv multiplies in 64 bits and rounds halves up: 10 at 120 dpi is 12.5 and gives 13.
    return MulDiv(designPixels, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

// Each field is set by hand, so a new one in TDesignSizes needs its own line here.
TDesignSizes ScaledSizes(UINT dpi)
{
    const TDesignSizes &d = kDesignSizes;
    TDesignSizes s;
    s.ClientWidth = Scaled(d.ClientWidth, dpi);
    s.ClientHeight = Scaled(d.ClientHeight, dpi);
    s.MinimumWidth = Scaled(d.MinimumWidth, dpi);
    s.MinimumHeight = Scaled(d.MinimumHeight, dpi);
    s.SeparatorHeight = Scaled(d.SeparatorHeight, dpi);
    s.Panel2 = ScaledRect(d.Panel2, dpi);
    s.SplitterWidth = Scaled(d.SplitterWidth, dpi);
    s.MinimumPane = Scaled(d.MinimumPane, dpi);
    s.Panel3Width = Scaled(d.Panel3Width, dpi);
    s.LabelX = Scaled(d.LabelX, dpi);
    s.LabelY = Scaled(d.LabelY, dpi);
    s.Memo1 = ScaledRect(d.Memo1, dpi);
    s.ListBox1 = ScaledRect(d.ListBox1, dpi);
    s.ItemHeight = Scaled(d.ItemHeight, dpi);
    s.EdMessage = ScaledRect(d.EdMessage, dpi);
    s.Shape1 = ScaledRect(d.Shape1, dpi);
    s.LbSend = ScaledRect(d.LbSend, dpi);
    s.FontHeight = Scaled(d.FontHeight, dpi);
    return s;
}

void AdjustForDpi(RECT &rect, DWORD style, bool menu, DWORD exStyle, UINT dpi)
{
    static const auto adjustForDpi = User32Function<TAdjustWindowRectExForDpi>("AdjustWindowRectExForDpi");
    // The older call also steps in when the newer one fails; it knows nothing of dpi.
    if (adjustForDpi == nullptr || !adjustForDpi(&rect, style, menu ? TRUE : FALSE, exStyle, dpi))
        AdjustWindowRectEx(&rect, style, menu ? TRUE : FALSE, exStyle);
}

} // namespace corvella::win32
