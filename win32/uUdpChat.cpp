#include "win32/uUdpChat.h"

#include "core/ChatCore.h"
#include "win32/EntryFilter.h"
#include "win32/FileVersion.h"
#include "win32/Shell.h"
#include "win32/Text.h"
#include "win32/Resources.h"

#include <algorithm>
#include <cstring>

namespace corvella {

namespace {

constexpr wchar_t kWindowClass[] = L"TFUdpChat";
constexpr wchar_t kSendLabelClass[] = L"TCorvellaSendLabel";

constexpr SIZE kClientDesignSize{468, 259};
constexpr SIZE kMinimumSize{400, 140};
constexpr int kItemHeight = 13;
constexpr int kDesignMaxLength = 896;
constexpr int kSplitterWidth = 5;
constexpr int kMinimumPane = 80;
constexpr int kLabelRow = 18;   // the lists start below their labels

constexpr COLORREF kSkyBlue = RGB(166, 202, 240);
constexpr COLORREF kLightGray = RGB(238, 238, 238);
constexpr COLORREF kGray = RGB(128, 128, 128);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// After the window has been minimized: hiding it inside WM_SIZE itself
// would hide it in the middle of the system's minimizing.
constexpr UINT kHideToTray = WM_APP + 3;

enum : int {
    kIdMemo = 100,
    kIdList,
    kIdEntry,
    kIdSend,
    mnuAlwaysOnTop = 200,
    mnuMinimize,
    mnuBeep,
    mnuActivate,
    mnuExit,
    mnuCopyMessages,
    mnuClear,
    mnuManual,
    mnuAbout,
    mnuAlwaysOnTop1 = 300,
    mnuMinimize1,
    mnuBeep1,
    mnuActivate1,
    mnuRestore,
    mnuExit1,
};

struct TPreferenceItems
{
    TPreference Preference;
    int Main;
    int Twin;
};

constexpr TPreferenceItems kPreferenceItems[] = {
    {TPreference::AlwaysOnTop, mnuAlwaysOnTop, mnuAlwaysOnTop1},
    {TPreference::HideWhenMinimized, mnuMinimize, mnuMinimize1},
    {TPreference::Beep, mnuBeep, mnuBeep1},
    {TPreference::Activate, mnuActivate, mnuActivate1},
};

HFONT NewFont(const wchar_t *face, int weight)
{
    // 8 point at 96 dots per inch.
    return CreateFontW(-11, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

HICON LoadAppIcon(HINSTANCE instance, int metricX, int metricY)
{
    auto *icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_CORVELLA), IMAGE_ICON,
                                               GetSystemMetrics(metricX), GetSystemMetrics(metricY),
                                               LR_DEFAULTCOLOR));
    return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

void AppendItem(HMENU menu, int id, const wchar_t *text)
{
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(id), text);
}

// "On Message Arrival" with its two items; both menus have one.
HMENU NewArrivalMenu(int beep, int activate)
{
    HMENU menu = CreatePopupMenu();
    AppendItem(menu, beep, L"Beep");
    AppendItem(menu, activate, L"Activate Form");
    CheckMenuItem(menu, static_cast<UINT>(beep), MF_BYCOMMAND | MF_CHECKED);
    return menu;
}

void SetEntryCaretToEnd(HWND entry)
{
    const LPARAM end = GetWindowTextLengthW(entry);
    SendMessageW(entry, EM_SETSEL, static_cast<WPARAM>(end), end);
}

} // namespace

TFUdpChat::TFUdpChat(HINSTANCE instance, const TWin32Services &services)
    : m_instance(instance), m_services(services)
{
}

TFUdpChat::~TFUdpChat()
{
    if (m_handle != nullptr)
        DestroyWindow(m_handle);
    m_core.reset();
    if (Menu1 != nullptr && !IsMenu(Menu1))
        Menu1 = nullptr;   // went with the window
    if (Menu1 != nullptr)
        DestroyMenu(Menu1);
    if (Popup1 != nullptr)
        DestroyMenu(Popup1);
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(m_font), static_cast<HGDIOBJ>(m_sendFont),
                           static_cast<HGDIOBJ>(m_skyBlue), static_cast<HGDIOBJ>(m_lightGray),
                           static_cast<HGDIOBJ>(m_gray)})
        if (object != nullptr)
            DeleteObject(object);
}

bool TFUdpChat::RegisterClasses()
{
    m_icon = LoadAppIcon(m_instance, SM_CXICON, SM_CYICON);
    m_smallIcon = LoadAppIcon(m_instance, SM_CXSMICON, SM_CYSMICON);
    m_skyBlue = CreateSolidBrush(kSkyBlue);
    m_lightGray = CreateSolidBrush(kLightGray);
    m_gray = CreateSolidBrush(kGray);
    m_font = NewFont(L"Tahoma", FW_NORMAL);
    m_sendFont = NewFont(L"MS Sans Serif", FW_BOLD);

    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = &TFUdpChat::WindowProc;
    window.hInstance = m_instance;
    window.hIcon = m_icon;
    window.hIconSm = m_smallIcon;
    window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window.hbrBackground = m_skyBlue;
    window.lpszClassName = kWindowClass;

    WNDCLASSEXW label{};
    label.cbSize = sizeof label;
    label.lpfnWndProc = &TFUdpChat::SendLabelProc;
    label.hInstance = m_instance;
    label.hCursor = LoadCursorW(nullptr, IDC_HAND);
    label.lpszClassName = kSendLabelClass;
    // A second window in one process (tests) finds the classes there already.
    const auto registered = [](const WNDCLASSEXW &windowClass) {
        return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    };
    return registered(window) && registered(label);
}

bool TFUdpChat::Create(int showCommand)
{
    if (!RegisterClasses())
        return false;
    m_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    BuildMenus();

    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT outer{0, 0, kClientDesignSize.cx, kClientDesignSize.cy};
    AdjustWindowRectEx(&outer, style, TRUE, 0);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT desktop{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0);
    const int x = desktop.left + (desktop.right - desktop.left - width) / 2;
    const int y = desktop.top + (desktop.bottom - desktop.top - height) / 2;
    if (CreateWindowExW(0, kWindowClass, L"Corvella", style, x, y, width, height, nullptr, Menu1,
                        m_instance, this)
        == nullptr)
        return false;
    BuildControls();
    Layout();

    m_post.Attach(m_handle);
    TrayIcon1.Attach(m_handle);
    TChatServices services;
    services.Endpoint = m_services.Endpoint;
    services.Tick = m_services.Tick;
    services.Settings = m_services.Settings;
    services.View = this;
    services.Post = m_post.Function();
    m_core = std::make_unique<TChatCore>(services);
    if (!m_core->Start()) {
        ShowBox(L"Cannot open socket", L"Error", MB_ICONERROR);
        DestroyWindow(m_handle);
        return false;
    }

    SendMessageW(EdMessage, EM_SETLIMITTEXT, static_cast<WPARAM>(m_core->EntryLimit()), 0);
    const std::wstring caption = L"Corvella - " + WideFromBytes(m_core->LocalHostName());
    SetWindowTextW(m_handle, caption.c_str());
    TrayIcon1.SetIcon(m_smallIcon);
    TrayIcon1.SetHint(caption);
    TrayIcon1.SetVisible(true);
    SendMessageW(ListBox1, LB_SETSEL, TRUE, 0);

    ShowWindow(m_handle, showCommand);
    UpdateWindow(m_handle);
    // Applied again now that the window is mapped: a window manager may
    // take the topmost band of a hidden window for nothing.
    ApplyOnTop(m_core->Preferences().AlwaysOnTop);
    SetFocus(EdMessage);
    return true;
}

HWND TFUdpChat::NewControl(const wchar_t *windowClass, DWORD style, int id)
{
    HWND control = CreateWindowExW(0, windowClass, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                   m_handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   m_instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    return control;
}

void TFUdpChat::BuildControls()
{
    // The flat look: a single black line around each box, no 3-D edge.
    Memo1.Create(m_handle, kIdMemo, WS_BORDER, 0);
    SendMessageW(Memo1.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    Memo1.SetOnKeyDown([this](WPARAM key) {
        if (key == VK_TAB)
            SetFocus(EdMessage);   // the log is no tab stop
        else
            EdMessageKeyDown(key);
    });

    // Never LBS_SORT: the system's order is not the core's; rows go where the core says.
    ListBox1 = NewControl(L"LISTBOX", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_EXTENDEDSEL | LBS_NOTIFY
                                          | LBS_NOINTEGRALHEIGHT,
                          kIdList);
    SendMessageW(ListBox1, LB_SETITEMHEIGHT, 0, kItemHeight);
    SendMessageW(ListBox1, LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(WideFromBytes(std::string(kPublicTarget)).c_str()));

    EdMessage = NewControl(L"EDIT", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kIdEntry);
    SendMessageW(EdMessage, EM_SETLIMITTEXT, kDesignMaxLength, 0);

    LbSend = CreateWindowExW(0, kSendLabelClass, L"Send", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, m_handle,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdSend)), m_instance, nullptr);

    for (HWND control : {EdMessage, ListBox1, LbSend})
        SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_entryProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(EdMessage, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFUdpChat::ControlProc)));
    m_listProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(ListBox1, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFUdpChat::ControlProc)));
}

void TFUdpChat::BuildMenus()
{
    Menu1 = CreateMenu();
    HMENU mnuApplication = CreatePopupMenu();
    AppendItem(mnuApplication, mnuAlwaysOnTop, L"Always On Top");
    AppendItem(mnuApplication, mnuMinimize, L"Hide When Minimized");
    AppendMenuW(mnuApplication, MF_POPUP, reinterpret_cast<UINT_PTR>(NewArrivalMenu(mnuBeep, mnuActivate)),
                L"On Message Arrival");
    AppendMenuW(mnuApplication, MF_SEPARATOR, 0, nullptr);   // N1
    AppendItem(mnuApplication, mnuExit, L"Exit Corvella");
    HMENU mnuEdit = CreatePopupMenu();
    AppendItem(mnuEdit, mnuCopyMessages, L"Copy Messages");
    AppendMenuW(mnuEdit, MF_SEPARATOR, 0, nullptr);   // N2
    AppendItem(mnuEdit, mnuClear, L"Clear Messages");
    HMENU mnuHelp = CreatePopupMenu();
    AppendItem(mnuHelp, mnuManual, L"User Manual");
    AppendMenuW(mnuHelp, MF_SEPARATOR, 0, nullptr);   // N4
    AppendItem(mnuHelp, mnuAbout, L"About");
    AppendMenuW(Menu1, MF_POPUP, reinterpret_cast<UINT_PTR>(mnuApplication), L"Application");
    AppendMenuW(Menu1, MF_POPUP, reinterpret_cast<UINT_PTR>(mnuEdit), L"Edit");
    AppendMenuW(Menu1, MF_POPUP, reinterpret_cast<UINT_PTR>(mnuHelp), L"Help");

    Popup1 = CreatePopupMenu();
    AppendItem(Popup1, mnuAlwaysOnTop1, L"Always On Top");
    AppendItem(Popup1, mnuMinimize1, L"Hide When Minimized");
    AppendMenuW(Popup1, MF_POPUP, reinterpret_cast<UINT_PTR>(NewArrivalMenu(mnuBeep1, mnuActivate1)),
                L"On Message Arrival");
    AppendMenuW(Popup1, MF_SEPARATOR, 0, nullptr);   // N3
    AppendItem(Popup1, mnuRestore, L"Restore");
    AppendItem(Popup1, mnuExit1, L"Exit Corvella");
    SetMenuDefaultItem(Popup1, mnuRestore, FALSE);   // drawn bold
    m_restoreListed = true;
}

void TFUdpChat::Layout()
{
    RECT client{};
    GetClientRect(m_handle, &client);
    const int width = client.right;
    const int height = client.bottom;
    // Anchored to all four sides: the design's margins stay.
    m_panel2 = RECT{4, 4, width - 5, height - 26};
    const int panel2Width = std::max(0, static_cast<int>(m_panel2.right - m_panel2.left));
    const int panel2Height = std::max(0, static_cast<int>(m_panel2.bottom - m_panel2.top));
    // The target pane keeps its width; the log takes every change, down to its minimum.
    const int panel3Width =
        std::max(kMinimumPane, std::min(m_panel3Width, panel2Width - kSplitterWidth - kMinimumPane));
    const int panel3Left = m_panel2.right - panel3Width;
    m_splitter = RECT{panel3Left - kSplitterWidth, m_panel2.top, panel3Left, m_panel2.bottom};
    const int listHeight = std::max(0, panel2Height - kLabelRow);

    HDWP positions = BeginDeferWindowPos(4);
    const auto place = [&positions](HWND control, int x, int y, int w, int h) {
        if (positions != nullptr)
            positions = DeferWindowPos(positions, control, nullptr, x, y, std::max(0, w), std::max(0, h),
                                       SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(Memo1.Handle(), m_panel2.left, m_panel2.top + kLabelRow, m_splitter.left - m_panel2.left,
          listHeight);
    place(ListBox1, panel3Left, m_panel2.top + kLabelRow, panel3Width, listHeight);
    place(EdMessage, 4, height - 22, width - 66, 19);
    place(LbSend, width - 50, height - 19, 40, 13);
    if (positions != nullptr)
        EndDeferWindowPos(positions);
    m_shape1 = RECT{width - 56, height - 22, width - 5, height - 3};
    InvalidateRect(m_handle, nullptr, TRUE);
}

void TFUdpChat::Paint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_handle, &paint);
    RECT client{};
    GetClientRect(m_handle, &client);
    // Panel1: the lowered line under the menu bar.
    RECT panel1{0, 0, client.right, 2};
    DrawEdge(dc, &panel1, BDR_SUNKENINNER, BF_TOP | BF_BOTTOM);

    const HGDIOBJ oldFont = SelectObject(dc, m_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kBlack);
    const wchar_t label1[] = L"Messages :";
    const wchar_t label2[] = L"Targets :";
    TextOutW(dc, m_panel2.left + 4, m_panel2.top + 2, label1, ARRAYSIZE(label1) - 1);
    TextOutW(dc, m_splitter.right + 4, m_panel2.top + 2, label2, ARRAYSIZE(label2) - 1);
    SelectObject(dc, oldFont);

    // Shape1: the Send button's face.
    FillRect(dc, &m_shape1, m_gray);
    FrameRect(dc, &m_shape1, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPaint(m_handle, &paint);
}

bool TFUdpChat::OnSplitter(POINT point) const
{
    return PtInRect(&m_splitter, point) != FALSE;
}

void TFUdpChat::DragSplitter(int x)
{
    const int panel2Width = m_panel2.right - m_panel2.left;
    const int left = x - m_splitGrab;
    // Neither pane below its minimum, and no snapping closed.
    const int width = m_panel2.right - (left + kSplitterWidth);
    const int widest = std::max(kMinimumPane, panel2Width - kSplitterWidth - kMinimumPane);
    const int panel3Width = std::clamp(width, kMinimumPane, widest);
    if (panel3Width == m_panel3Width)
        return;
    m_panel3Width = panel3Width;
    Layout();
}

LRESULT CALLBACK TFUdpChat::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *self = static_cast<TFUdpChat *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        self->m_handle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<TFUdpChat *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->HandleMessage(message, wParam, lParam);
}

LRESULT TFUdpChat::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND window = m_handle;
    switch (message) {
    case TWindowPost::kMessage:
        TWindowPost::Run(lParam);
        return 0;
    case TTrayIcon::kCallbackMessage:
        OnTrayMessage(static_cast<UINT>(LOWORD(lParam)));
        return 0;
    case kHideToTray:
        if (IsIconic(window) && TrayIcon1.MinimizeToTray() && TrayIcon1.Shown())
            ShowWindow(window, SW_HIDE);
        return 0;
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED)
            PostMessageW(window, kHideToTray, 0, 0);
        else if (EdMessage != nullptr)
            Layout();
        return 0;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO *>(lParam)->ptMinTrackSize = POINT{kMinimumSize.cx, kMinimumSize.cy};
        return 0;
    case WM_PAINT:
        Paint();
        return 0;
    case WM_SETFOCUS:
        // Activation focuses the frame; typing belongs in the entry.
        if (EdMessage != nullptr)
            SetFocus(EdMessage);
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:   // a read-only EDIT asks this one
    case WM_CTLCOLORLISTBOX: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kBlack);
        SetBkColor(dc, kLightGray);
        return reinterpret_cast<LRESULT>(m_lightGray);
    }
    case WM_SETCURSOR: {
        POINT point{};
        GetCursorPos(&point);
        ScreenToClient(window, &point);
        if (reinterpret_cast<HWND>(wParam) == window && LOWORD(lParam) == HTCLIENT && OnSplitter(point)) {
            SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
            return TRUE;
        }
        break;
    }
    case WM_LBUTTONDOWN: {
        const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (OnSplitter(point)) {
            m_splitting = true;
            m_splitGrab = point.x - m_splitter.left;
            SetCapture(window);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (m_splitting)
            DragSplitter(static_cast<short>(LOWORD(lParam)));
        return 0;
    case WM_LBUTTONUP:
        if (m_splitting)
            ReleaseCapture();
        return 0;
    case WM_CAPTURECHANGED:
        m_splitting = false;
        return 0;
    case WM_COMMAND:
        if (lParam == 0)   // menus; the controls' notifications are not needed
            OnCommand(LOWORD(wParam));
        return 0;
    case WM_CLOSE:
        FormClose(true);
        DestroyWindow(window);
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The system ends the process after this: close as the user would,
        // with no box, which nobody would see.
        if (wParam != FALSE)
            FormClose(false);
        return 0;
    case WM_DESTROY:
        m_post.Close();
        TrayIcon1.SetVisible(false);
        m_core.reset();   // joins the listener and the timer's worker
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        m_handle = nullptr;
        break;
    default:
        if (message == m_taskbarCreated && m_taskbarCreated != 0) {
            TrayIcon1.Readd();
            return 0;
        }
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK TFUdpChat::ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *self = reinterpret_cast<TFUdpChat *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self->HandleControlMessage(window, message, wParam, lParam);
}

LRESULT TFUdpChat::HandleControlMessage(HWND control, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WNDPROC original = control == EdMessage ? m_entryProc : m_listProc;
    const bool entry = control == EdMessage;
    switch (message) {
    case WM_KEYDOWN: {
        if (wParam == VK_TAB) {
            SetFocus(entry ? ListBox1 : EdMessage);
            return 0;
        }
        EdMessageKeyDown(wParam);   // examined, never consumed
        const LRESULT result = CallWindowProcW(original, control, message, wParam, lParam);
        // The entry's own Up moves the caret left; the recalled line ends with it.
        if (entry && wParam == VK_UP)
            SetEntryCaretToEnd(EdMessage);
        return result;
    }
    case WM_CHAR:
        // A refused character changes nothing: not even the selection it would replace.
        if (entry && (wParam == L'\t' || !EntryAccepts(static_cast<wchar_t>(wParam))))
            return 0;
        break;
    case WM_PASTE:
        if (entry) {
            PasteFiltered();
            return 0;
        }
        break;
    default:
        break;
    }
    return CallWindowProcW(original, control, message, wParam, lParam);
}

LRESULT CALLBACK TFUdpChat::SendLabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *self = reinterpret_cast<TFUdpChat *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr || window != self->LbSend)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->HandleSendLabelMessage(message, wParam, lParam);
}

LRESULT TFUdpChat::HandleSendLabelMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(LbSend, &paint);
        RECT area{};
        GetClientRect(LbSend, &area);
        FillRect(dc, &area, m_gray);
        const HGDIOBJ oldFont = SelectObject(dc, m_sendFont);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, m_sendHover ? kWhite : GetSysColor(COLOR_WINDOWTEXT));
        DrawTextW(dc, L"Send", -1, &area, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, oldFont);
        EndPaint(LbSend, &paint);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!m_sendHover) {
            TRACKMOUSEEVENT track{};
            track.cbSize = sizeof track;
            track.dwFlags = TME_LEAVE;
            track.hwndTrack = LbSend;
            TrackMouseEvent(&track);
            LbSendMouseEnter();
        }
        return 0;
    case WM_MOUSELEAVE:
        LbSendMouseLeave();
        return 0;
    case WM_LBUTTONDOWN:
        m_sendPressed = true;
        SetCapture(LbSend);
        return 0;
    case WM_LBUTTONUP: {
        const bool pressed = m_sendPressed;
        m_sendPressed = false;
        ReleaseCapture();
        const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        RECT area{};
        GetClientRect(LbSend, &area);
        // Only a press and release on the label itself is a click.
        if (pressed && PtInRect(&area, point))
            LbSendClick();
        return 0;
    }
    case WM_CAPTURECHANGED:
        m_sendPressed = false;
        return 0;
    default:
        break;
    }
    return DefWindowProcW(LbSend, message, wParam, lParam);
}

void TFUdpChat::OnCommand(int id)
{
    for (const TPreferenceItems &items : kPreferenceItems) {
        if (id == items.Main || id == items.Twin) {
            if (m_core)
                m_core->TogglePreference(items.Preference);
            return;
        }
    }
    switch (id) {
    case mnuExit:
    case mnuExit1:
        mnuExitClick();
        break;
    case mnuRestore:
        TrayIcon1DblClick();
        break;
    case mnuCopyMessages:
        mnuCopyMessagesClick();
        break;
    case mnuClear:
        mnuClearClick();
        break;
    case mnuManual:
        mnuManualClick();
        break;
    case mnuAbout:
        mnuAboutClick();
        break;
    default:
        break;
    }
}

void TFUdpChat::OnTrayMessage(UINT mouseMessage)
{
    switch (mouseMessage) {
    case WM_LBUTTONDBLCLK:
        TrayIcon1DblClick();
        break;
    case WM_RBUTTONUP: {
        Popup1Popup();
        POINT point{};
        GetCursorPos(&point);
        // The usual dance: without the foreground the menu would not close
        // when the user clicks elsewhere.
        SetForegroundWindow(m_handle);
        TrackPopupMenu(Popup1, TPM_RIGHTBUTTON, point.x, point.y, 0, m_handle, nullptr);
        PostMessageW(m_handle, WM_NULL, 0, 0);
        break;
    }
    default:
        break;
    }
}

void TFUdpChat::ShowBox(const std::wstring &text, const std::wstring &caption, UINT icon)
{
    if (m_services.MessageBox)
        m_services.MessageBox(m_handle, text, caption, MB_OK | icon);
    else
        MessageBoxW(m_handle, text.c_str(), caption.c_str(), MB_OK | icon);
}

std::wstring TFUdpChat::EntryText() const
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(EdMessage)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(EdMessage, text.data(), static_cast<int>(text.size()))));
    return text;
}

void TFUdpChat::AppendLines(const std::vector<TShownLine> &lines)
{
    std::vector<std::wstring> wide;
    wide.reserve(lines.size());
    for (const TShownLine &line : lines)
        wide.push_back(WideFromBytes(line.Line));
    Memo1.AppendLines(wide);
}

void TFUdpChat::InsertTarget(int row, const std::string &name)
{
    SendMessageW(ListBox1, LB_INSERTSTRING, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(WideFromBytes(name).c_str()));
}

void TFUdpChat::RemoveTarget(int row)
{
    SendMessageW(ListBox1, LB_DELETESTRING, static_cast<WPARAM>(row), 0);
}

void TFUdpChat::RestoreWindow()
{
    TrayIcon1DblClick();
}

void TFUdpChat::Beep()
{
    MessageBeep(MB_OK);
}

void TFUdpChat::PreferenceChanged(TPreference preference, bool on)
{
    const UINT state = MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED);
    for (const TPreferenceItems &items : kPreferenceItems) {
        if (items.Preference != preference)
            continue;
        CheckMenuItem(Menu1, static_cast<UINT>(items.Main), state);
        CheckMenuItem(Popup1, static_cast<UINT>(items.Twin), state);
    }
    if (preference == TPreference::AlwaysOnTop)
        ApplyOnTop(on);
    else if (preference == TPreference::HideWhenMinimized)
        TrayIcon1.SetMinimizeToTray(on);
}

void TFUdpChat::ApplyOnTop(bool on)
{
    SetWindowPos(m_handle, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void TFUdpChat::LbSendClick()
{
    SetFocus(EdMessage);
    if (!m_core)
        return;
    std::vector<int> rows;
    const LRESULT count = SendMessageW(ListBox1, LB_GETSELCOUNT, 0, 0);
    if (count > 0) {
        rows.resize(static_cast<std::size_t>(count));
        rows.resize(static_cast<std::size_t>(std::max<LRESULT>(
            0, SendMessageW(ListBox1, LB_GETSELITEMS, static_cast<WPARAM>(count),
                            reinterpret_cast<LPARAM>(rows.data())))));
    }
    ReportSend(m_core->Send(BytesFromWide(EntryText()), rows));
}

void TFUdpChat::ReportSend(const TSendResult &result)
{
    switch (result.Status) {
    case TSendStatus::Sent:
        SetWindowTextW(EdMessage, L"");
        break;
    case TSendStatus::Empty:
        break;
    case TSendStatus::TooSoon:
        ShowBox(L"Please wait for a second before sending another message.", L"Send Failed",
                MB_ICONWARNING);
        break;
    case TSendStatus::NoTarget:
        ShowBox(L"Please select the target...", L"Send Failed", MB_ICONERROR);
        SetFocus(ListBox1);
        return;
    case TSendStatus::TooLong:
        ShowBox(L"The message is too long for the chosen targets. Shorten it or choose fewer targets.",
                L"Send Failed", MB_ICONWARNING);
        break;
    case TSendStatus::Failed:
        ShowBox(WideFromBytes(result.Error), L"Error", MB_ICONERROR);
        break;
    }
    SetFocus(EdMessage);
}

void TFUdpChat::EdMessageKeyDown(WPARAM key)
{
    switch (key) {
    case VK_RETURN:
        LbSendClick();
        break;
    case VK_ESCAPE:
        SetWindowTextW(EdMessage, L"");
        break;
    case VK_UP:
        if (m_core) {
            SetWindowTextW(EdMessage, WideFromBytes(m_core->LastSentText()).c_str());
            SetEntryCaretToEnd(EdMessage);
        }
        break;
    default:
        break;
    }
}

void TFUdpChat::LbSendMouseEnter()
{
    m_sendHover = true;
    InvalidateRect(LbSend, nullptr, TRUE);
}

void TFUdpChat::LbSendMouseLeave()
{
    m_sendHover = false;
    InvalidateRect(LbSend, nullptr, TRUE);
}

void TFUdpChat::PasteFiltered()
{
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(EdMessage))
        return;
    std::wstring text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *chars = static_cast<const wchar_t *>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    const std::wstring kept = FilterEntryText(text);
    if (!kept.empty())
        SendMessageW(EdMessage, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(kept.c_str()));
}

void TFUdpChat::TrayIcon1DblClick()
{
    ShowWindow(m_handle, IsIconic(m_handle) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(m_handle);
    BringWindowToTop(m_handle);
}

void TFUdpChat::Popup1Popup()
{
    const bool hidden = !IsWindowVisible(m_handle);
    if (hidden && !m_restoreListed) {
        InsertMenuW(Popup1, mnuExit1, MF_BYCOMMAND | MF_STRING, mnuRestore, L"Restore");
        SetMenuDefaultItem(Popup1, mnuRestore, FALSE);
        m_restoreListed = true;
    } else if (!hidden && m_restoreListed) {
        RemoveMenu(Popup1, mnuRestore, MF_BYCOMMAND);
        m_restoreListed = false;
    }
}

void TFUdpChat::mnuExitClick()
{
    SendMessageW(m_handle, WM_CLOSE, 0, 0);
}

void TFUdpChat::FormClose(bool showFailures)
{
    if (m_closed || !m_core)
        return;
    m_closed = true;
    const std::vector<std::string> failures = m_core->Close();
    if (failures.empty() || !showFailures)
        return;
    std::string text = "Corvella is closing, but:\n";
    for (std::size_t i = 0; i < failures.size(); ++i)
        text += (i == 0 ? "" : "\n") + failures[i];
    ShowBox(WideFromBytes(text), L"Error", MB_ICONERROR);
}

void TFUdpChat::mnuCopyMessagesClick()
{
    const std::wstring text = Memo1.Text();
    if (!OpenClipboard(m_handle))
        return;
    EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr)
            GlobalFree(memory);
    }
    CloseClipboard();
}

void TFUdpChat::mnuClearClick()
{
    Memo1.Clear();
}

void TFUdpChat::mnuManualClick()
{
    const std::wstring manual = FindManual();
    if (manual.empty())
        ShowBox(L"Can not find file : 'manual.html'", L"Help", MB_ICONERROR);
    else
        OpenWithShell(m_handle, manual);
}

void TFUdpChat::mnuAboutClick()
{
    const TFileVersion version = ReadOwnFileVersion();
    const std::wstring text = L"Corvella\nA serverless chat for the local network\n\nVersion "
                              + std::to_wstring(version.Major) + L"." + std::to_wstring(version.Minor)
                              + L"\nCopyright (C) 2026 The Corvella developers";
    ShowBox(text, L"About", MB_ICONINFORMATION);
}

} // namespace corvella
