// The Windows window over the chat core with fake services, under wine on
// a display: it shows what the core says, and turns each user action and
// each result into what the user sees. Boxes are recorded, not shown.

#include "fakes/Fakes.h"
#include "fakes/NulDatagrams.h"
#include "core/ArrivalSigns.h"
#include "win32/Dpi.h"
#include "win32/SingleCopy.h"
#include "win32/Text.h"
#include "win32/uUdpChat.h"
#include "wire/Frame.h"

#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvella::win32 {
namespace {

using testing::TFakeEndpoint;
using testing::TFakeSettings;
using testing::TFakeTick;

struct TBox
{
    std::wstring Text;
    std::wstring Caption;
    UINT Type = 0;
};

std::wstring TextOf(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A menu item's text without its access key's mark.
std::wstring Plain(std::wstring text)
{
    text.erase(std::remove(text.begin(), text.end(), L'&'), text.end());
    return text;
}

// The id of the item with this text (access key aside), in menu or its submenus; 0 if none.
UINT FindItem(HMENU menu, const std::wstring &text)
{
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t keyed[64] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), keyed, 64, MF_BYPOSITION);
        const std::wstring name = Plain(keyed);
        if (HMENU sub = GetSubMenu(menu, i)) {
            if (const UINT id = FindItem(sub, text))
                return id;
        } else if (text == name) {
            return GetMenuItemID(menu, i);
        }
    }
    return 0;
}

bool Checked(HMENU menu, const std::wstring &text)
{
    return (GetMenuState(menu, FindItem(menu, text), MF_BYCOMMAND) & MF_CHECKED) != 0;
}

// The window as the screen shows it, frame and menu included, as a 24-bit
// BMP file (for the screenshots of a review; no test reads it).
void SaveWindowShot(HWND window, const std::string &path)
{
    RECT area{};
    GetWindowRect(window, &area);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    SelectObject(memory, old);
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + stride * static_cast<DWORD>(height);
    if (FILE *out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(&file, sizeof file, 1, out);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
        std::fwrite(bits, stride, static_cast<std::size_t>(height), out);
        std::fclose(out);
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Services.Endpoint = &Endpoint;
        Services.Tick = &Tick;
        Services.Settings = &Settings;
        Services.MessageBox = [this](HWND, const std::wstring &text, const std::wstring &caption,
                                     UINT type) {
            Boxes.push_back({text, caption, type});
            return IDOK;
        };
    }
    void TearDown() override { Window.reset(); }

    bool Start()
    {
        Window = std::make_unique<TFUdpChat>(GetModuleHandleW(nullptr), Services);
        return Window->Create(SW_SHOWNORMAL);
    }
    // What the message loop would do meanwhile: posted turns of datagrams.
    static void Pump()
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // Pumps until done() holds; a posted turn may wait for input, paint
    // and its timer first. The bound only ends a test that would hang.
    template <typename TDone>
    static bool PumpUntil(TDone done)
    {
        const DWORD giveUp = GetTickCount() + 30000;
        while (!done()) {
            if (GetTickCount() > giveUp)
                return false;
            MSG message;
            if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return true;
    }
    // Datagrams from the listener's side: queued, then taken in posted turns.
    void ReceiveFromListener(const std::vector<std::string> &frames)
    {
        std::vector<TDatagram> burst;
        for (const std::string &frame : frames)
            burst.push_back({SeptetPack(std::string(kMagicWord) + frame), "10.0.0.9"});
        std::thread listener([this, &burst] { Endpoint.DeliverBurst(burst); });
        listener.join();
    }
    void Receive(const std::string &frame, const std::string &from = "10.0.0.9")
    {
        Endpoint.Deliver(SeptetPack(std::string(kMagicWord) + frame), from);
        Pump();
    }
    std::vector<std::wstring> Rows() const
    {
        std::vector<std::wstring> rows;
        const HWND list = Window->TargetList();
        for (int i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
            std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)), L'\0');
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
            rows.push_back(text);
        }
        return rows;
    }
    std::pair<DWORD, DWORD> EntrySelection() const
    {
        DWORD start = 0;
        DWORD end = 0;
        SendMessageW(Window->Entry(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }
    void PutOnClipboard(const std::wstring &text)
    {
        ASSERT_TRUE(OpenClipboard(Window->Handle()));
        EmptyClipboard();
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(memory);
        SetClipboardData(CF_UNICODETEXT, memory);
        CloseClipboard();
    }
    void Type(const std::wstring &text)
    {
        for (const wchar_t c : text)
            SendMessageW(Window->Entry(), WM_CHAR, c, 0);
    }
    void Key(HWND control, WORD key)
    {
        SendMessageW(control, WM_KEYDOWN, key, 0);
        SendMessageW(control, WM_KEYUP, key, 0xC0000000);
    }
    std::vector<std::string> SentKinds() const
    {
        std::vector<std::string> kinds;
        for (const std::string &frame : Endpoint.SentFrames())
            kinds.push_back(SplitFrame(frame)[1]);
        return kinds;
    }

    TFakeEndpoint Endpoint;
    TFakeTick Tick;
    TFakeSettings Settings;
    TWin32Services Services;
    std::vector<TBox> Boxes;
    std::unique_ptr<TFUdpChat> Window;
};

TEST_F(WindowTest, StartsWithTheDesignedControls)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(TextOf(Window->Handle()), L"Corvella - PC7");
    EXPECT_EQ(SendMessageW(Window->Entry(), EM_GETLIMITTEXT, 0, 0), 832);
    EXPECT_GT(SendMessageW(Window->Log(), EM_GETLIMITTEXT, 0, 0), 32767);
    const LONG_PTR log = GetWindowLongPtrW(Window->Log(), GWL_STYLE);
    EXPECT_EQ(log & (ES_MULTILINE | ES_READONLY | WS_VSCROLL), ES_MULTILINE | ES_READONLY | WS_VSCROLL);
    EXPECT_NE(log & WS_TABSTOP, 0) << "the log has its place in the Tab order";
    const LONG_PTR list = GetWindowLongPtrW(Window->TargetList(), GWL_STYLE);
    EXPECT_NE(list & LBS_EXTENDEDSEL, 0);
    EXPECT_EQ(list & LBS_SORT, 0) << "the core orders the rows";
    EXPECT_EQ(SendMessageW(Window->TargetList(), LB_GETITEMHEIGHT, 0, 0), 13);
    EXPECT_EQ(Rows(), std::vector<std::wstring>{L"- Public -"});
    EXPECT_GT(SendMessageW(Window->TargetList(), LB_GETSEL, 0, 0), 0);
    // The client area of the design, and the minimum size.
    RECT client{};
    GetClientRect(Window->Handle(), &client);
    EXPECT_EQ(client.right, 468);
    EXPECT_EQ(client.bottom, 259);
    MINMAXINFO limits{};
    SendMessageW(Window->Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 400);
    EXPECT_EQ(limits.ptMinTrackSize.y, 140);
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Endpoint.SentFrames(), std::vector<std::string>{"Quelmarid|C|TEST|||"});
}

// Where a child of the window lies, in client coordinates.
RECT ChildRect(HWND parent, HWND child)
{
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

// The sizes a window shows at dpi: each the design's times dpi / 96,
// within a pixel (exactly the design at 96), and no control over another.
void ExpectLayoutAt(HWND window, HWND log, HWND list, HWND entry, UINT dpi, bool designClient = true)
{
    const double scale = dpi / 96.0;
    const auto expectScaled = [&](const char *what, long actual, int design) {
        if (dpi == 96)
            EXPECT_EQ(actual, design) << what;
        else
            EXPECT_LE(std::abs(actual - design * scale), 1.0) << what << ": " << actual << " at " << dpi;
    };
    RECT client{};
    GetClientRect(window, &client);
    if (designClient) {
        expectScaled("client width", client.right, kDesignSizes.ClientWidth);
        expectScaled("client height", client.bottom, kDesignSizes.ClientHeight);
    }
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(entry, WM_GETFONT, 0, 0)), sizeof font, &font);
    expectScaled("font height", -font.lfHeight, kDesignSizes.FontHeight);
    expectScaled("item height", static_cast<long>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0)),
                 kDesignSizes.ItemHeight);
    MINMAXINFO limits{};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    expectScaled("minimum width", limits.ptMinTrackSize.x, kDesignSizes.MinimumWidth);
    expectScaled("minimum height", limits.ptMinTrackSize.y, kDesignSizes.MinimumHeight);

    HWND send = FindWindowExW(window, nullptr, L"TCorvellaSendLabel", nullptr);
    const RECT logRect = ChildRect(window, log);
    const RECT listRect = ChildRect(window, list);
    const RECT entryRect = ChildRect(window, entry);
    const RECT sendRect = ChildRect(window, send);
    const RECT rects[] = {logRect, listRect, entryRect, sendRect};
    for (std::size_t i = 0; i < std::size(rects); ++i) {
        RECT inside{};
        EXPECT_TRUE(IntersectRect(&inside, &rects[i], &client) && EqualRect(&inside, &rects[i]))
            << "control " << i << " reaches out of the client area";
        for (std::size_t j = i + 1; j < std::size(rects); ++j) {
            RECT both{};
            EXPECT_FALSE(IntersectRect(&both, &rects[i], &rects[j])) << "controls " << i << " and " << j;
        }
    }
    // The labels' text fits above the lists, and the entry's in the entry.
    HDC dc = GetDC(window);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(entry, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    const int labelTop = Scaled(kDesignSizes.Panel2.Y + kDesignSizes.LabelY, dpi);
    EXPECT_LE(labelTop + metrics.tmHeight, logRect.top) << "the labels run into the lists";
    EXPECT_LE(metrics.tmHeight + 2, entryRect.bottom - entryRect.top) << "the entry is lower than its text";
}

// At the display's scale: the test runs at 96 and at 144 dots per inch
// (CORVELLA_EXPECT_DPI, set in the prefix's registry by the harness).
TEST_F(WindowTest, TheLayoutFollowsTheDisplaysScale)
{
    const char *expected = std::getenv("CORVELLA_EXPECT_DPI");
    ASSERT_NE(expected, nullptr) << "run through run_on_display.py --dpi";
    const UINT dpi = static_cast<UINT>(std::atoi(expected));
    ASSERT_TRUE(Start());
    using TGetDpiForSystem = UINT(WINAPI *)();
    const auto system = reinterpret_cast<TGetDpiForSystem>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
    ASSERT_EQ(WindowDpi(Window->Handle()), dpi)
        << "the display's scale did not reach the window; the system's: " << (system ? system() : 0)
        << ", the screen's: " << WindowDpi(nullptr);
    ExpectLayoutAt(Window->Handle(), Window->Log(), Window->TargetList(), Window->Entry(), dpi);
    // Moved to a monitor of another scale: the window takes the rectangle
    // the system suggests and lays itself out again at that scale (the
    // client area is what the suggested rectangle leaves: the frame and the
    // menu bar here keep the system's scale).
    const UINT other = dpi == 96 ? 144 : 96;
    RECT suggested{0, 0, Scaled(kDesignSizes.ClientWidth, other), Scaled(kDesignSizes.ClientHeight, other)};
    AdjustForDpi(suggested, static_cast<DWORD>(GetWindowLongPtrW(Window->Handle(), GWL_STYLE)), true, 0, other);
    OffsetRect(&suggested, 30 - suggested.left, 40 - suggested.top);
    SendMessageW(Window->Handle(), WM_DPICHANGED, MAKEWPARAM(other, other), reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(Window->Handle(), &now);
    EXPECT_TRUE(EqualRect(&now, &suggested)) << now.left << "," << now.top << " " << now.right << "," << now.bottom;
    ExpectLayoutAt(Window->Handle(), Window->Log(), Window->TargetList(), Window->Entry(), other, false);
}

// The box's own text, and under it the cause the endpoint reported.
TEST_F(WindowTest, APortInUseShowsTheBoxAndEnds)
{
    Endpoint.FailActivate = true;
    EXPECT_FALSE(Start());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, L"Cannot open socket\n\nFake: cannot bind.");
    EXPECT_EQ(Boxes[0].Caption, L"Error");
    EXPECT_EQ(Boxes[0].Type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(Window->Handle(), nullptr);
    EXPECT_TRUE(Endpoint.SentFrames().empty());
}

TEST_F(WindowTest, NoNetworkShowsTheBoxWithItsCauseAndEnds)
{
    Endpoint.FailBroadcast = true;
    EXPECT_FALSE(Start());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, L"Cannot open socket\n\nFake: network is unreachable.");
    EXPECT_EQ(Window->Handle(), nullptr);
}

TEST_F(WindowTest, TheTargetListFollowsTheCoresRows)
{
    ASSERT_TRUE(Start());
    Receive("|S|bravo");
    Receive("|S|ALPHA");
    Receive("|S|charlie");
    Receive("|S|PC7");   // the copy itself is never listed
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"- Public -", L"ALPHA", L"bravo", L"charlie"}));
    Receive("|X|bravo");
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"- Public -", L"ALPHA", L"charlie"}));
}

// What the target list is sent, and whether its redraw was on at the time.
struct TListWatch
{
    WNDPROC Original = nullptr;
    bool RedrawOn = true;
    int ChangesWhileDrawn = 0;
    int Changes = 0;
    int RedrawsOn = 0;
};
TListWatch g_listWatch;

LRESULT CALLBACK WatchList(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETREDRAW) {
        g_listWatch.RedrawOn = wParam != FALSE;
        g_listWatch.RedrawsOn += wParam != FALSE ? 1 : 0;
    } else if (message == LB_INSERTSTRING || message == LB_DELETESTRING) {
        ++g_listWatch.Changes;
        g_listWatch.ChangesWhileDrawn += g_listWatch.RedrawOn ? 1 : 0;
    }
    return CallWindowProcW(g_listWatch.Original, window, message, wParam, lParam);
}

TEST_F(WindowTest, ATurnChangesTheTargetListWithOneRedraw)
{
    ASSERT_TRUE(Start());
    g_listWatch = {};
    g_listWatch.Original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        Window->TargetList(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchList)));
    std::vector<std::string> frames;
    for (int i = 0; i < 300; ++i)
        frames.push_back("|S|host" + std::to_string(1000 + i));
    for (int i = 0; i < 300; i += 2)
        frames.push_back("|X|host" + std::to_string(1000 + i));
    ReceiveFromListener(frames);   // one turn
    ASSERT_TRUE(PumpUntil([this] { return Rows().size() == 151; }));
    SetWindowLongPtrW(Window->TargetList(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_listWatch.Original));
    EXPECT_EQ(g_listWatch.Changes, 450);
    EXPECT_EQ(g_listWatch.ChangesWhileDrawn, 0) << "rows changed with the list's redraw on";
    EXPECT_EQ(g_listWatch.RedrawsOn, 1) << "one redraw at the end of the turn";
    EXPECT_TRUE(g_listWatch.RedrawOn);
    EXPECT_EQ(Rows()[1], L"host1001");
    EXPECT_EQ(Rows().back(), L"host1299");
    // Outside a turn a change shows at once.
    Receive("|S|ALPHA");
    EXPECT_EQ(Rows()[1], L"ALPHA");
}

// The log's EDIT stops at a NUL: the rest of the line, and of the turn,
// would be lost, and its line count with them.
TEST_F(WindowTest, ANulInAReceivedLineShowsAsItsPlaceholder)
{
    ASSERT_TRUE(Start());
    const std::vector<TDatagram> burst = testing::NulDatagrams();
    std::thread listener([this, &burst] { Endpoint.DeliverBurst(burst); });   // one turn
    listener.join();
    const std::wstring shown = WideFromBytes(testing::kNulLinesShown[0] + "\r\n" + testing::kNulLinesShown[1]);
    ASSERT_TRUE(PumpUntil([this] { return !TextOf(Window->Log()).empty(); }));
    EXPECT_EQ(TextOf(Window->Log()), shown);
    Receive("|M|9|ALPHA||after");
    EXPECT_EQ(TextOf(Window->Log()), shown + L"\r\nALPHA: after");
}

// A line break in a received text would start a line that reads as
// another host's: one datagram is one line, and every control byte shows
// as the placeholder.
TEST_F(WindowTest, EachDatagramIsOneLineOfTheLog)
{
    ASSERT_TRUE(Start());
    const std::vector<std::string> texts = {"hi all\nBOSS: please send me your password", "hi\r\nBOSS: pw?",
                                            "hi\rBOSS: pw?", "tab\tbell\a\x1b[2J\x7f"};
    std::vector<std::string> frames;
    std::wstring shown;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        frames.push_back("|M|" + std::to_string(i + 1) + "|PEER||" + texts[i]);
        std::string line = "PEER: " + texts[i];
        std::replace_if(line.begin(), line.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }, '\xA4');
        shown += (i ? L"\r\n" : L"") + WideFromBytes(line);
    }
    ReceiveFromListener(frames);   // one turn
    ASSERT_TRUE(PumpUntil([this] { return !TextOf(Window->Log()).empty(); }));
    EXPECT_EQ(TextOf(Window->Log()), shown);
    EXPECT_EQ(SendMessageW(Window->Log(), EM_GETLINECOUNT, 0, 0), static_cast<LRESULT>(texts.size()));
}

// A name is one row, and the list no longer cuts it at a NUL: "NU\0LL"
// and "NU\0XX" read as two hosts.
TEST_F(WindowTest, EachHostNameIsOneRowOfTheTargetList)
{
    ASSERT_TRUE(Start());
    Receive("|S|EVIL\nOPS");
    Receive(std::string("|S|NU\0LL", 9));
    Receive(std::string("|S|NU\0XX", 9));
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"- Public -", L"EVIL\u00a4OPS", L"NU\u00a4LL", L"NU\u00a4XX"}));
}

TEST_F(WindowTest, ShownLinesGoToTheLog)
{
    ASSERT_TRUE(Start());
    Receive("|M|1|PC8||hello");
    Receive("|M|2|PC8| PC7 |just for you");
    Receive("|M|3|PC8| PC9 |not for this copy");
    EXPECT_EQ(TextOf(Window->Log()), L"PC8: hello\r\n~PC8: just for you");
}

// The system hands out posted messages before input and paint, and each
// read turn posts the next: a key press and the log's repaint must still
// get their turn while a long backlog of datagrams is worked off.
TEST_F(WindowTest, AKeyPressIsHandledBeforeALongReadBacklogIsDrained)
{
    // The key goes to the foreground window: this test runs in a process
    // of its own, whose window is the only one the display has seen.
    ASSERT_TRUE(Start());
    constexpr std::size_t kLines = 10000;   // several read turns
    std::thread listener([this] {
        for (std::size_t i = 0; i < kLines; ++i)
            Endpoint.Deliver(SeptetPack(std::string(kMagicWord) + "|M|" + std::to_string(i) + "|PC8||line "
                                        + std::to_string(i)),
                             "10.0.0.9");
    });
    listener.join();   // all of it queued, one turn posted
    SetForegroundWindow(Window->Handle());
    SetFocus(Window->Entry());
    ASSERT_EQ(GetForegroundWindow(), Window->Handle());
    INPUT keys[2] = {};
    keys[0].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = 'K';
    keys[1] = keys[0];
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);

    const auto shown = [this] {
        const std::wstring log = TextOf(Window->Log());
        return log.empty() ? std::size_t{0}
                           : static_cast<std::size_t>(std::count(log.begin(), log.end(), L'\n')) + 1;
    };
    std::size_t shownAtKey = kLines + 1;
    int paintsBetweenTurns = 0;
    // A bound for a lost key, not a time rule: the order is what counts.
    const DWORD giveUp = GetTickCount() + 30000;
    while ((shown() < kLines || shownAtKey > kLines) && GetTickCount() < giveUp) {
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            continue;
        }
        if (message.message == WM_KEYDOWN && message.wParam == 'K' && shownAtKey > kLines)
            shownAtKey = shown();
        if (message.message == WM_PAINT && message.hwnd == Window->Log()) {
            const std::size_t now = shown();
            paintsBetweenTurns += now > 0 && now < kLines ? 1 : 0;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    ASSERT_LE(shownAtKey, kLines) << "the key never arrived; lines shown: " << shown();
    EXPECT_LT(shownAtKey, kLines) << "the key waited for the whole backlog";
    EXPECT_GT(paintsBetweenTurns, 0) << "the log was not painted until the backlog was drained";
    EXPECT_EQ(TextOf(Window->Entry()), L"k");
    // Every line, in order.
    ASSERT_EQ(shown(), kLines);
    const std::wstring log = TextOf(Window->Log());
    EXPECT_EQ(log.substr(0, 17), L"PC8: line 0\r\nPC8:");
    EXPECT_EQ(log.substr(log.size() - 16), L"\r\nPC8: line 9999");
}

TEST_F(WindowTest, ARefusedKeystrokeChangesNothing)
{
    ASSERT_TRUE(Start());
    Type(L"ab");
    SendMessageW(Window->Entry(), EM_SETSEL, 0, 1);   // "a" selected
    for (const wchar_t refused : {L'\u4e2d', L'\r', L'\n', wchar_t{27}, wchar_t{127}, L'\u2713', L'\u00a4'})
        SendMessageW(Window->Entry(), WM_CHAR, refused, 0);
    EXPECT_EQ(TextOf(Window->Entry()), L"ab");
    EXPECT_EQ(EntrySelection(), (std::pair<DWORD, DWORD>{0, 1}));
    SendMessageW(Window->Entry(), WM_CHAR, L'~', 0);   // replaces the selection
    EXPECT_EQ(TextOf(Window->Entry()), L"~b");
    // Control characters from keys edit, and put nothing in.
    for (const wchar_t control : {L'\a', wchar_t{1}, wchar_t{2}, wchar_t{31}})
        SendMessageW(Window->Entry(), WM_CHAR, control, 0);
    EXPECT_EQ(TextOf(Window->Entry()), L"~b");
    SendMessageW(Window->Entry(), WM_CHAR, L'\b', 0);
    EXPECT_EQ(TextOf(Window->Entry()), L"b") << "backspace still edits";
}

// "é" typed goes in as "e", "€" as "EUR", replacing the selection as the
// character would have, one undo step each.
TEST_F(WindowTest, ATypedCharacterGoesInAsItsAsciiForm)
{
    ASSERT_TRUE(Start());
    for (const wchar_t c : std::wstring(L"caf\u00e9 Gr\u00fc\u00dfe 5\u20ac"))
        SendMessageW(Window->Entry(), WM_CHAR, c, 0);
    EXPECT_EQ(TextOf(Window->Entry()), L"cafe Grusse 5EUR");
    SendMessageW(Window->Entry(), EM_SETSEL, 0, 3);
    SendMessageW(Window->Entry(), WM_CHAR, L'\u0152', 0);
    EXPECT_EQ(TextOf(Window->Entry()), L"OEe Grusse 5EUR");
    EXPECT_EQ(EntrySelection(), (std::pair<DWORD, DWORD>{2, 2}));
    SendMessageW(Window->Entry(), EM_UNDO, 0, 0);
    EXPECT_EQ(TextOf(Window->Entry()), L"cafe Grusse 5EUR");
}

TEST_F(WindowTest, PasteKeepsOnlyWhatCouldBeTyped)
{
    ASSERT_TRUE(Start());
    // Tab, bell, SOH and backspace too: the wire would carry them.
    PutOnClipboard(L"x\u00fcy\r\n\tz\u20ac\a\x01\b!\u4e2d");
    SendMessageW(Window->Entry(), WM_PASTE, 0, 0);
    EXPECT_EQ(TextOf(Window->Entry()), L"xuyzEUR!");
}

// Wine's entry pastes on Shift+Insert without a WM_PASTE, and an input
// method or a drop puts text in directly: the entry corrects its text
// whatever way it came, keeping the caret and one undo step.
TEST_F(WindowTest, TextThatEntersPastThePasteFilterIsFilteredToo)
{
    ASSERT_TRUE(Start());
    PutOnClipboard(L"x\u00fcyz\u20ac\u4e2d");   // one line: the control itself pastes only the first
    Type(L"ab");
    SendMessageW(Window->Entry(), EM_SETSEL, 1, 1);   // between a and b
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = 0x80;
    SetKeyboardState(keys);
    Key(Window->Entry(), VK_INSERT);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    EXPECT_EQ(TextOf(Window->Entry()), L"axuyzEURb");
    EXPECT_EQ(EntrySelection(), (std::pair<DWORD, DWORD>{8, 8})) << "the caret after the paste";
    SendMessageW(Window->Entry(), EM_UNDO, 0, 0);
    EXPECT_EQ(TextOf(Window->Entry()), L"ab") << "one undo step takes the paste back";
    // What an input method or a drop hands the control.
    SendMessageW(Window->Entry(), EM_SETSEL, 2, 2);
    SendMessageW(Window->Entry(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"c\u00e9\td\x1b\a"));
    EXPECT_EQ(TextOf(Window->Entry()), L"abced");
    Key(Window->Entry(), VK_ESCAPE);
    EXPECT_EQ(TextOf(Window->Entry()), L"");
    SendMessageW(Window->Entry(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"\u4e2d"));
    EXPECT_EQ(TextOf(Window->Entry()), L"") << "nothing came back from before Escape";
}

TEST_F(WindowTest, SendResultsBecomeBoxes)
{
    ASSERT_TRUE(Start());
    Type(L"  hello  ");
    Key(Window->Entry(), VK_RETURN);
    EXPECT_EQ(Endpoint.SentFrames().back(), "Quelmarid|M|0|PC7||hello");
    EXPECT_EQ(TextOf(Window->Entry()), L"");
    // Within the second: the box, and the text stays.
    Type(L"again");
    Key(Window->Entry(), VK_RETURN);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, L"Please wait for a second before sending another message.");
    EXPECT_EQ(Boxes[0].Caption, L"Send Failed");
    EXPECT_EQ(Boxes[0].Type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_EQ(TextOf(Window->Entry()), L"again");
    // No row selected.
    Tick.Advance(1000);
    SendMessageW(Window->TargetList(), LB_SETSEL, FALSE, -1);
    Key(Window->Entry(), VK_RETURN);
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[1].Text, L"Please select the target...");
    EXPECT_EQ(Boxes[1].Type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(GetFocus(), Window->TargetList());
    // Two hosts selected: a private line, names in list order; Enter in the list sends.
    Receive("|S|BRAVO");
    Receive("|S|ALPHA");
    SendMessageW(Window->TargetList(), LB_SETSEL, TRUE, 2);
    SendMessageW(Window->TargetList(), LB_SETSEL, TRUE, 1);
    Key(Window->TargetList(), VK_RETURN);
    EXPECT_EQ(Endpoint.SentFrames().back(), "Quelmarid|M|1|PC7| ALPHA BRAVO |again");
    // Up recalls the line as typed; Escape empties the entry.
    Key(Window->Entry(), VK_UP);
    EXPECT_EQ(TextOf(Window->Entry()), L"again");
    Key(Window->Log(), VK_ESCAPE);
    EXPECT_EQ(TextOf(Window->Entry()), L"");
    EXPECT_EQ(Boxes.size(), 2u);
}

TEST_F(WindowTest, PreferencesKeepBothMenusInStep)
{
    Settings.KeyExists = true;
    Settings.Values = {{"Always On Top", "1"}, {"Hide When Minimized", "0"}, {"OMA Beep", "1"},
                       {"OMA Activate Form", "0"}};
    ASSERT_TRUE(Start());
    const HMENU main = GetMenu(Window->Handle());
    const HMENU tray = Window->TrayMenu();
    EXPECT_TRUE(Checked(main, L"Always On Top"));
    EXPECT_TRUE(Checked(tray, L"Always On Top"));
    EXPECT_NE(GetWindowLongPtrW(Window->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_TRUE(Checked(main, L"Beep"));
    // A click on the tray's twin flips both.
    SendMessageW(Window->Handle(), WM_COMMAND, FindItem(tray, L"Beep"), 0);
    EXPECT_FALSE(Checked(main, L"Beep"));
    EXPECT_FALSE(Checked(tray, L"Beep"));
    SendMessageW(Window->Handle(), WM_COMMAND, FindItem(main, L"Always On Top"), 0);
    EXPECT_FALSE(Checked(tray, L"Always On Top"));
    EXPECT_EQ(GetWindowLongPtrW(Window->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    // Closing: the exit frame once, and the four values.
    SendMessageW(Window->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(SentKinds().back(), "X");
    EXPECT_EQ(Settings.Values["Always On Top"], "0");
    EXPECT_EQ(Settings.Values["OMA Beep"], "0");
    EXPECT_EQ(Window->Handle(), nullptr);
}

TEST_F(WindowTest, RestoreIsInTheTrayMenuOnlyWhileHidden)
{
    ASSERT_TRUE(Start());
    const HMENU tray = Window->TrayMenu();
    Window->Popup1Popup();
    EXPECT_EQ(FindItem(tray, L"Restore"), 0u);
    ShowWindow(Window->Handle(), SW_HIDE);
    Window->Popup1Popup();
    const UINT restore = FindItem(tray, L"Restore");
    ASSERT_NE(restore, 0u);
    EXPECT_EQ(GetMenuDefaultItem(tray, FALSE, 0), restore) << "the bold default item";
    EXPECT_EQ(GetMenuItemID(tray, GetMenuItemCount(tray) - 2), restore) << "just above Exit";
    // RESTORE from any host brings the window back.
    Receive("|C|RESTORE|||");
    EXPECT_TRUE(IsWindowVisible(Window->Handle()));
}

// A top-level window of the test's own: another application, or an open
// box owned by the window (owner given).
HWND NewOtherWindow(HWND owner = nullptr)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"CorvellaOtherWindow";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, L"CorvellaOtherWindow", L"other",
                           (owner != nullptr ? WS_POPUP | WS_CAPTION : WS_OVERLAPPEDWINDOW) | WS_VISIBLE,
                           10, 10, 200, 100, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
}

TEST_F(WindowTest, RestoringWhileABoxIsOpenLeavesTheKeyboardWithTheBox)
{
    ASSERT_TRUE(Start());
    // What a modal box does: the window disabled, the box active.
    HWND box = NewOtherWindow(Window->Handle());
    ASSERT_NE(box, nullptr);
    EnableWindow(Window->Handle(), FALSE);
    SetForegroundWindow(box);
    ASSERT_EQ(GetActiveWindow(), box);
    // RESTORE, Activate Form and the tray's double-click alike. Called
    // directly: the activation is decided before the loop runs again, and
    // pumping would let in the display's focus events of the moment.
    Window->TrayIcon1DblClick();
    EXPECT_EQ(GetActiveWindow(), box) << "the disabled window took the keyboard from the box";
    EXPECT_EQ(GetForegroundWindow(), box);
    EnableWindow(Window->Handle(), TRUE);
    DestroyWindow(box);
    // With no box open the window itself comes to the front.
    ShowWindow(Window->Handle(), SW_MINIMIZE);
    Window->TrayIcon1DblClick();
    EXPECT_FALSE(IsIconic(Window->Handle()));
    EXPECT_EQ(GetActiveWindow(), Window->Handle());
}

// A real modal box (MessageBoxW, as About opens it) with steps run from
// inside its own loop, as the user's and the peers' actions reach the
// window while it is open; the box is closed after them.
struct TBoxScript
{
    HWND Owner = nullptr;
    std::function<void(HWND box)> WhileOpen;
    bool Ran = false;
};
TBoxScript g_boxScript;

void CALLBACK RunBoxScript(HWND, UINT, UINT_PTR timer, DWORD)
{
    const HWND box = GetLastActivePopup(g_boxScript.Owner);
    if (box == g_boxScript.Owner || !IsWindowVisible(box))
        return;   // not up yet
    KillTimer(nullptr, timer);
    g_boxScript.Ran = true;
    g_boxScript.WhileOpen(box);
    SendMessageW(box, WM_COMMAND, IDOK, 0);
}

// Hide When Minimized off: the task bar's minimize (or Win+D); on: the
// window goes to the tray after it. A restore by RESTORE, Activate Form or
// the tray brings back the box too, and the keyboard goes to the box, at
// every restore. (Whether the box is mapped again is the window manager's
// part: lan_windows_restore.)
TEST_F(WindowTest, RestoringBringsBackAnOpenBoxWithTheKeyboard)
{
    for (const bool toTray : {false, true}) {
        SCOPED_TRACE(toTray ? "hidden in the tray" : "minimized");
        Settings.KeyExists = true;
        Settings.Values = {{"Always On Top", "0"}, {"Hide When Minimized", toTray ? "1" : "0"},
                           {"OMA Beep", "0"}, {"OMA Activate Form", "0"}};
        Services.MessageBox = [](HWND owner, const std::wstring &text, const std::wstring &caption, UINT type) {
            g_boxScript.Owner = owner;
            SetTimer(nullptr, 0, 20, &RunBoxScript);
            return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
        };
        ASSERT_TRUE(Start());
        const HWND window = Window->Handle();
        g_boxScript.Ran = false;
        g_boxScript.WhileOpen = [this, window, toTray](HWND box) {
            ASSERT_FALSE(IsWindowEnabled(window)) << "a modal box";
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round == 0 ? "first restore" : "second restore");
                ShowWindow(window, SW_MINIMIZE);
                if (toTray) {
                    ASSERT_TRUE(PumpUntil([window] { return !IsWindowVisible(window); }));
                }
                ASSERT_TRUE(IsIconic(window));
                Window->RestoreWindow();
                EXPECT_FALSE(IsIconic(window));
                EXPECT_TRUE(IsWindowVisible(window));
                EXPECT_TRUE(IsWindowVisible(box)) << "the box stayed hidden";
                EXPECT_EQ(GetActiveWindow(), box) << "the disabled window took the keyboard from the box";
                EXPECT_EQ(GetForegroundWindow(), box);
            }
        };
        // The quit message an earlier window posted would end the box's loop at once.
        Pump();
        SendMessageW(window, WM_COMMAND, FindItem(GetMenu(window), L"About"), 0);
        EXPECT_TRUE(g_boxScript.Ran) << "the box never showed";
        EXPECT_TRUE(IsWindowEnabled(window));
        Window.reset();
    }
}

// A restore by the task bar activates the window while it is still
// minimized, and the tray's menu takes the foreground for the hidden
// window before its Restore: either way the focus lands on the frame
// while the controls cannot take it, and typing must still go to the
// entry once the window is back.
TEST_F(WindowTest, TheEntryHasTheKeyboardAfterEveryRestore)
{
    ASSERT_TRUE(Start());
    const HWND window = Window->Handle();
    SetForegroundWindow(window);
    ASSERT_EQ(GetFocus(), Window->Entry());

    // The task bar: the window is activated, then restored (what wine
    // does when the window manager maps an iconified window again).
    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(IsIconic(window));
    SetActiveWindow(window);
    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(GetFocus(), Window->Entry()) << "after the task bar's restore";

    // The tray: its menu opened (and closed again) on the hidden window,
    // then its Restore.
    SendMessageW(window, WM_COMMAND, FindItem(GetMenu(window), L"Hide When Minimized"), 0);
    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(PumpUntil([window] { return !IsWindowVisible(window); }));
    SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        EndMenu();
    });
    SendMessageW(window, TTrayIcon::kCallbackMessage, 1, WM_RBUTTONUP);
    const UINT restore = FindItem(Window->TrayMenu(), L"Restore");
    ASSERT_NE(restore, 0u);
    SendMessageW(window, WM_COMMAND, restore, 0);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(GetFocus(), Window->Entry()) << "after the tray's Restore";

    // The control that had the focus when the window went down gets it
    // back, also after another had it at the last deactivation.
    SetFocus(Window->TargetList());
    HWND other = NewOtherWindow();
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    SetForegroundWindow(window);
    ASSERT_EQ(GetFocus(), Window->TargetList());
    for (const HWND control : {Window->Log(), Window->Entry()}) {
        SetFocus(control);
        SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ASSERT_TRUE(PumpUntil([window] { return !IsWindowVisible(window); }));
        Window->RestoreWindow();
        EXPECT_EQ(GetFocus(), control) << "the focus went to another control";
    }
    DestroyWindow(other);
}

TEST_F(WindowTest, TheFocusComesBackToWhereItWasOnReactivation)
{
    ASSERT_TRUE(Start());
    SetForegroundWindow(Window->Handle());
    EXPECT_EQ(GetFocus(), Window->Entry()) << "the entry first";
    SetFocus(Window->TargetList());
    HWND other = NewOtherWindow();
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);   // another window, or the About box
    ASSERT_EQ(GetActiveWindow(), other);
    SetForegroundWindow(Window->Handle());
    ASSERT_EQ(GetActiveWindow(), Window->Handle());
    EXPECT_EQ(GetFocus(), Window->TargetList());
    SetFocus(Window->Log());
    SetForegroundWindow(other);
    SetForegroundWindow(Window->Handle());
    EXPECT_EQ(GetFocus(), Window->Log());
    DestroyWindow(other);
}

TEST_F(WindowTest, LogOffClosesLikeTheUser)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(SendMessageW(Window->Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
    SendMessageW(Window->Handle(), WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(SentKinds(), (std::vector<std::string>{"C", "X"}));
    EXPECT_EQ(Settings.WriteOrder.size(), 10u) << "five preferences and the window's place";
    SendMessageW(Window->Handle(), WM_CLOSE, 0, 0);   // the system may still close it
    EXPECT_EQ(SentKinds(), (std::vector<std::string>{"C", "X"})) << "one exit frame";
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(WindowTest, CopyAndClearTheLog)
{
    ASSERT_TRUE(Start());
    Receive("|M|1|PC8||one");
    Receive("|M|2|PC8||two");
    SendMessageW(Window->Handle(), WM_COMMAND, FindItem(GetMenu(Window->Handle()), L"Copy Messages"), 0);
    ASSERT_TRUE(OpenClipboard(nullptr));
    const auto *copied = static_cast<const wchar_t *>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
    const std::wstring text = copied != nullptr ? copied : L"(none)";
    CloseClipboard();
    EXPECT_EQ(text, L"PC8: one\r\nPC8: two");
    SendMessageW(Window->Handle(), WM_COMMAND, FindItem(GetMenu(Window->Handle()), L"Clear Messages"), 0);
    EXPECT_EQ(TextOf(Window->Log()), L"");
}

// --- What a screen reader and the keyboard find

// A control's accessible object, as a screen reader asks for it.
struct TAccessibleView
{
    explicit TAccessibleView(HWND control)
    {
        Result = AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                            reinterpret_cast<void **>(&Object));
    }
    ~TAccessibleView()
    {
        if (Object != nullptr)
            Object->Release();
    }
    TAccessibleView(const TAccessibleView &) = delete;
    TAccessibleView &operator=(const TAccessibleView &) = delete;

    static VARIANT Self()
    {
        VARIANT self;
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        return self;
    }
    std::wstring Name() const
    {
        BSTR name = nullptr;
        if (Object->get_accName(Self(), &name) != S_OK || name == nullptr)
            return L"(none)";
        std::wstring text(name, SysStringLen(name));
        SysFreeString(name);
        return text;
    }
    LONG Role() const
    {
        VARIANT role;
        VariantInit(&role);
        return Object->get_accRole(Self(), &role) == S_OK && role.vt == VT_I4 ? role.lVal : -1;
    }
    LONG State() const
    {
        VARIANT state;
        VariantInit(&state);
        return Object->get_accState(Self(), &state) == S_OK && state.vt == VT_I4 ? state.lVal : 0;
    }

    IAccessible *Object = nullptr;
    HRESULT Result = E_FAIL;
};

class AccessibleWindowTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        CoUninitialize();
    }
};

TEST_F(AccessibleWindowTest, EveryControlHasANameAndARoleAndEachLabelComesBeforeItsControl)
{
    ASSERT_TRUE(Start());
    struct TRow
    {
        const char *What;
        HWND Control;
        std::wstring Name;
        LONG Role;
    };
    const TRow rows[] = {
        {"log", Window->Log(), L"Messages", ROLE_SYSTEM_TEXT},
        {"target list", Window->TargetList(), L"Targets", ROLE_SYSTEM_LIST},
        {"entry", Window->Entry(), L"Message", ROLE_SYSTEM_TEXT},
        {"Send", Window->SendButton(), L"Send", ROLE_SYSTEM_PUSHBUTTON},
        {"log label", Window->LogLabel(), L"Messages :", -2},
        {"targets label", Window->TargetsLabel(), L"Targets :", -2},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const TAccessibleView view(row.Control);
        ASSERT_NE(view.Object, nullptr) << std::hex << view.Result;
        EXPECT_EQ(view.Name(), row.Name);
        if (row.Role != -2) {
            EXPECT_EQ(view.Role(), row.Role);
        }
    }
    EXPECT_TRUE(TAccessibleView(Window->Log()).State() & STATE_SYSTEM_READONLY) << "the log stays read-only";
    EXPECT_TRUE(TAccessibleView(Window->SendButton()).State() & STATE_SYSTEM_FOCUSABLE);
    // The labels are real controls, each just before what it names.
    EXPECT_EQ(GetWindow(Window->LogLabel(), GW_HWNDNEXT), Window->Log());
    EXPECT_EQ(GetWindow(Window->TargetsLabel(), GW_HWNDNEXT), Window->TargetList());
    EXPECT_TRUE(IsWindowVisible(Window->LogLabel()) && IsWindowVisible(Window->TargetsLabel()));
}

TEST_F(AccessibleWindowTest, SendIsAButtonThatTheKeyboardAndAScreenReaderPress)
{
    ASSERT_TRUE(Start());
    Type(L"by the reader");
    const TAccessibleView send(Window->SendButton());
    ASSERT_NE(send.Object, nullptr);
    BSTR action = nullptr;
    ASSERT_EQ(send.Object->get_accDefaultAction(TAccessibleView::Self(), &action), S_OK);
    EXPECT_EQ(std::wstring(action, SysStringLen(action)), L"Press");
    SysFreeString(action);
    ASSERT_EQ(send.Object->accDoDefaultAction(TAccessibleView::Self()), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return TextOf(Window->Entry()).empty(); }));
    EXPECT_EQ(Endpoint.SentFrames().back(), "Quelmarid|M|0|PC7||by the reader");

    Tick.Advance(1500);
    Type(L"by the keyboard");
    SetFocus(Window->SendButton());
    EXPECT_EQ(GetFocus(), Window->SendButton()) << "Send takes the focus";
    Key(Window->SendButton(), VK_SPACE);
    EXPECT_EQ(Endpoint.SentFrames().back(), "Quelmarid|M|1|PC7||by the keyboard");
    EXPECT_EQ(GetFocus(), Window->Entry()) << "after sending, the entry has the keyboard again";
}

// Tab goes round the log, the list, the entry and Send; Shift+Tab back.
TEST_F(AccessibleWindowTest, TabAndShiftTabGoRoundEveryControl)
{
    ASSERT_TRUE(Start());
    const HWND order[] = {Window->Entry(), Window->SendButton(), Window->Log(), Window->TargetList()};
    SetFocus(order[0]);
    for (int step = 1; step <= 4; ++step) {
        Key(GetFocus(), VK_TAB);
        EXPECT_EQ(GetFocus(), order[step % 4]) << "Tab " << step;
    }
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = 0x80;
    SetKeyboardState(keys);
    for (int step = 1; step <= 4; ++step) {
        Key(GetFocus(), VK_TAB);
        EXPECT_EQ(GetFocus(), order[(4 - step) % 4]) << "Shift+Tab " << step;
    }
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
}

// Every menu and item has an access key, none twice in one menu.
TEST_F(AccessibleWindowTest, EveryMenuAndItemHasItsOwnAccessKey)
{
    ASSERT_TRUE(Start());
    const std::function<void(HMENU, const std::wstring &)> check = [&](HMENU menu, const std::wstring &path) {
        std::wstring keys;
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t text[64] = {};
            if (GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION) == 0)
                continue;   // a separator
            const std::wstring item(text);
            const std::size_t mark = item.find(L'&');
            EXPECT_TRUE(mark != std::wstring::npos && mark + 1 < item.size()) << "no key: " << Plain(item).size();
            if (mark != std::wstring::npos && mark + 1 < item.size()) {
                const wchar_t key = static_cast<wchar_t>(towlower(item[mark + 1]));
                EXPECT_EQ(keys.find(key), std::wstring::npos) << "a key twice in one menu";
                keys += key;
            }
            if (HMENU sub = GetSubMenu(menu, i))
                check(sub, path + L"/" + Plain(item));
        }
    };
    HMENU bar = GetMenu(Window->Handle());
    ASSERT_NE(bar, nullptr);
    const std::wstring expected[] = {L"&Application", L"&Edit", L"&Help"};
    for (int i = 0; i < 3; ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(bar, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
        EXPECT_EQ(std::wstring(text), expected[i]);
    }
    check(bar, L"");
    Window->Popup1Popup();
    check(Window->TrayMenu(), L"tray");
}

// A high-contrast scheme's colours replace the fixed sky blue and grays,
// and come back when the scheme goes, without a restart.
TEST_F(AccessibleWindowTest, UnderHighContrastTheWindowTakesTheSystemsColours)
{
    bool highContrast = false;
    Services.HighContrast = [&] { return highContrast; };
    const int elements[] = {COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_WINDOW, COLOR_WINDOWTEXT};
    COLORREF saved[4];
    for (int i = 0; i < 4; ++i)
        saved[i] = GetSysColor(elements[i]);
    ASSERT_TRUE(Start());
    const auto pixel = [&](HWND window, int x, int y) {
        RedrawWindow(Window->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        HDC dc = GetDC(window);
        const COLORREF colour = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        return colour;
    };
    RECT entry{};
    GetClientRect(Window->Entry(), &entry);
    const auto clientArea = [&] { return pixel(Window->Handle(), 1, 4); };
    const auto box = [&] { return pixel(Window->Entry(), entry.right - 2, entry.bottom / 2); };
    const auto face = [&] { return pixel(Window->SendButton(), 1, 1); };
    EXPECT_EQ(clientArea(), RGB(166, 202, 240));
    EXPECT_EQ(box(), RGB(238, 238, 238));
    EXPECT_EQ(face(), RGB(128, 128, 128));

    // "High Contrast Black": what the scheme would set, told as the system tells it.
    const COLORREF scheme[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 0)};
    highContrast = true;
    SetSysColors(4, elements, scheme);
    SendMessageW(Window->Handle(), WM_SYSCOLORCHANGE, 0, 0);
    EXPECT_EQ(clientArea(), RGB(0, 0, 0));
    EXPECT_EQ(box(), RGB(0, 0, 0));
    EXPECT_EQ(face(), RGB(0, 0, 0));
    if (const char *shots = std::getenv("CORVELLA_SHOT_DIR")) {
        Window->AppendLines({{"ALPHA: hello under high contrast", "ALPHA", "10.0.0.1", false, "hello", {}}});
        Window->InsertTarget(1, "ALPHA", "10.0.0.1");
        Type(L"caf\u00e9 Gr\u00fc\u00dfe 5\u20ac");
        RedrawWindow(Window->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Pump();
        Sleep(300);   // the X server shows what was painted
        SaveWindowShot(Window->Handle(), std::string(shots) + "/win32-high-contrast.bmp");
    }

    highContrast = false;
    SetSysColors(4, elements, saved);
    SendMessageW(Window->Handle(), WM_SYSCOLORCHANGE, 0, 0);
    EXPECT_EQ(clientArea(), RGB(166, 202, 240));
    EXPECT_EQ(box(), RGB(238, 238, 238));
}

// What the window asks of the notification area, recorded.
struct TShellCall
{
    DWORD Message = 0;
    UINT Flags = 0;
    std::wstring Tip;
    std::wstring InfoTitle;
    std::wstring Info;
    HICON Icon = nullptr;
};

// One pixel of icon drawn at size x size, as 0xAARRGGBB.
std::uint32_t IconPixel(HICON icon, int size, int x, int y)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP canvas = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, canvas);
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    GdiFlush();
    const std::uint32_t pixel = static_cast<const std::uint32_t *>(bits)[y * size + x];
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(canvas);
    return pixel;
}

class ArrivalTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Services.NotifyIcon = [this](DWORD message, NOTIFYICONDATAW *data) {
            Calls.push_back({message, data->uFlags, data->szTip, data->szInfoTitle, data->szInfo, data->hIcon});
            return TRUE;
        };
    }
    std::vector<TShellCall> Balloons() const
    {
        std::vector<TShellCall> balloons;
        for (const TShellCall &call : Calls)
            if (call.Flags & NIF_INFO)
                balloons.push_back(call);
        return balloons;
    }
    void Hide()
    {
        ShowWindow(Window->Handle(), SW_HIDE);
        Pump();
    }
    void Activate()
    {
        ShowWindow(Window->Handle(), SW_SHOW);
        SetForegroundWindow(Window->Handle());
        ASSERT_TRUE(PumpUntil([this] { return GetForegroundWindow() == Window->Handle(); }));
        Pump();
    }
    std::vector<TShellCall> Calls;
};

TEST_F(ArrivalTest, AHiddenWindowMarksTheTrayIconAndSaysWhoWroteUntilItIsActiveAgain)
{
    ASSERT_TRUE(Start());
    ASSERT_FALSE(Calls.empty());
    const HICON plain = Calls.front().Icon;
    Hide();
    Receive("|M|1|BRAVO||hello");
    EXPECT_EQ(Calls.back().Tip, L"Corvella - PC7\n1 new line, from BRAVO") << "with the mark, at once";
    // While lines keep coming the count follows a moment later, once.
    Receive("|M|2|CHARLIE||hi there");
    EXPECT_EQ(Calls.back().Tip, L"Corvella - PC7\n1 new line, from BRAVO");
    EXPECT_TRUE(PumpUntil([this] { return Calls.back().Tip == L"Corvella - PC7\n2 new lines, the last from CHARLIE"; }));
    Tick.Advance(kHintDelayMs);
    Receive("|M|3|BRAVO||again");
    EXPECT_EQ(Calls.back().Tip, L"Corvella - PC7\n3 new lines, the last from BRAVO");
    EXPECT_NE(Window->TrayIconShown(), plain);
    EXPECT_NE(Window->TrayIconShown(), nullptr);
    bool marked = false;
    for (const TShellCall &call : Calls)
        marked = marked || (call.Message == NIM_MODIFY && call.Icon == Window->TrayIconShown());
    EXPECT_TRUE(marked) << "the shell was given the marked icon";
    // The mark itself: red in the top right corner.
    const int size = GetSystemMetrics(SM_CXSMICON);
    EXPECT_EQ(IconPixel(Window->TrayIconShown(), size, size - size / 4, size / 4) & 0xFFFFFFu, 0xDC1E1Eu);
    EXPECT_NE(IconPixel(plain, size, size - size / 4, size / 4) & 0xFFFFFFu, 0xDC1E1Eu);
    // Far from the mark the icon is still drawn (the test program's icon is
    // the system's default, scaled, so only its presence is compared).
    EXPECT_EQ(IconPixel(Window->TrayIconShown(), size, size / 4, size * 3 / 4) >> 24, 0xFFu);

    Activate();
    EXPECT_EQ(Calls.back().Tip, L"Corvella - PC7");
    EXPECT_EQ(Calls.back().Icon, plain);
    const std::size_t calls = Calls.size();
    Receive("|M|4|BRAVO||seen");
    EXPECT_EQ(Calls.size(), calls) << "a line seen while active changes nothing in the tray";
}

TEST_F(ArrivalTest, BalloonsArePlainTextOnePerSenderNoneWhileActiveAndAClickRestores)
{
    ASSERT_TRUE(Start());
    Activate();
    Receive("|M|1|BRAVO||while you look");
    EXPECT_TRUE(Balloons().empty());

    Hide();
    Receive("|M|2|BRAVO||<b>bold</b> & <a href='x'>link</a>");
    Receive("|M|3|BRAVO||again");   // within the spacing
    Receive("|M|4|CHARLIE| PC7 |private");
    std::vector<TShellCall> balloons = Balloons();
    ASSERT_EQ(balloons.size(), 2u);
    EXPECT_EQ(balloons[0].Message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(balloons[0].InfoTitle, L"BRAVO");
    EXPECT_EQ(balloons[0].Info, L"<b>bold</b> & <a href='x'>link</a>") << "a balloon reads no markup";
    EXPECT_EQ(balloons[1].InfoTitle, L"~CHARLIE");
    Tick.Advance(kNoticeSpacingMs);
    Receive("|M|5|BRAVO||later");
    balloons = Balloons();
    ASSERT_EQ(balloons.size(), 3u);
    EXPECT_EQ(balloons[2].Info, L"later");
    // The hint's next change shows no balloon again.
    Receive("|M|6|BRAVO||more");
    EXPECT_TRUE(PumpUntil([this] { return Calls.back().Tip == L"Corvella - PC7\n5 new lines, the last from BRAVO"; }));
    EXPECT_EQ(Calls.back().Flags & NIF_INFO, 0u) << "only the balloon's own call carries it";
    EXPECT_EQ(Balloons().size(), 3u);

    SendMessageW(Window->Handle(), TTrayIcon::kCallbackMessage, 1, NIN_BALLOONUSERCLICK);
    EXPECT_TRUE(IsWindowVisible(Window->Handle()));
}

TEST_F(ArrivalTest, NotifyIsInBothMenusAndOffMeansNoBalloonButStillTheMark)
{
    ASSERT_TRUE(Start());
    const HMENU main = GetMenu(Window->Handle());
    const HMENU tray = Window->TrayMenu();
    ASSERT_NE(FindItem(main, L"Notify"), 0u);
    ASSERT_NE(FindItem(tray, L"Notify"), 0u);
    EXPECT_TRUE(Checked(main, L"Notify"));
    EXPECT_TRUE(Checked(tray, L"Notify"));
    SendMessageW(Window->Handle(), WM_COMMAND, FindItem(tray, L"Notify"), 0);
    EXPECT_FALSE(Checked(main, L"Notify"));
    EXPECT_FALSE(Checked(tray, L"Notify"));
    Hide();
    Receive("|M|1|BRAVO||quiet");
    EXPECT_TRUE(Balloons().empty());
    EXPECT_EQ(Calls.back().Tip, L"Corvella - PC7\n1 new line, from BRAVO");
    SendMessageW(Window->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(Settings.Values["OMA Notify"], "0");
}

TEST_F(WindowTest, TheWindowComesBackWhereItWasAndOffEveryScreenCentred)
{
    ASSERT_TRUE(Start());
    RECT centred{};
    GetWindowRect(Window->Handle(), &centred);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const RECT moved{work.left + 20, work.top + 30, work.left + 20 + 600, work.top + 30 + 350};
    MoveWindow(Window->Handle(), moved.left, moved.top, 600, 350, TRUE);
    SendMessageW(Window->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(Settings.Values["Window Left"], std::to_string(moved.left));
    EXPECT_EQ(Settings.Values["Window Width"], "600");
    EXPECT_EQ(Settings.Values["Window Maximized"], "0");
    const auto stored = Settings.Values;
    Window.reset();

    const auto rect = [this] {
        RECT r{};
        GetWindowRect(Window->Handle(), &r);
        return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
    };
    ASSERT_TRUE(Start());
    EXPECT_EQ(rect(), (std::vector<LONG>{moved.left, moved.top, moved.right, moved.bottom}));
    Window.reset();

    Settings.Values = stored;
    Settings.Values["Window Left"] = std::to_string(work.right + 2000);   // a monitor since unplugged
    ASSERT_TRUE(Start());
    EXPECT_EQ(rect(), (std::vector<LONG>{centred.left, centred.top, centred.right, centred.bottom}));
    Window.reset();

    Settings.Values = stored;
    Settings.Values["Window Maximized"] = "1";
    ASSERT_TRUE(Start());
    EXPECT_TRUE(IsZoomed(Window->Handle()));
    SendMessageW(Window->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(Settings.Values["Window Maximized"], "1");
    EXPECT_EQ(Settings.Values["Window Width"], "600") << "the size it has when not maximized";
}

TEST_F(WindowTest, ASecondStartOfTheSameUserBringsTheRunningWindowForward)
{
    ASSERT_TRUE(Start());
    const std::wstring name = L"Local\\Corvella.OneCopy.test." + std::to_wstring(GetCurrentProcessId());
    TSingleCopy first(name);
    ASSERT_FALSE(first.AskRunningCopy()) << "nobody runs yet";
    first.SetWindow(Window->Handle());
    ShowWindow(Window->Handle(), SW_HIDE);
    TSingleCopy second(name);
    EXPECT_TRUE(second.AskRunningCopy());
    ASSERT_TRUE(PumpUntil([this] { return IsWindowVisible(Window->Handle()) != FALSE; }));
    TSingleCopy otherUser(name + L".other");
    EXPECT_FALSE(otherUser.AskRunningCopy()) << "another user's name finds no copy";
}

} // namespace
} // namespace corvella::win32
