/*
 * Builds and runs the chat's main window and acts as the view of the core: the core's calls change
 * the log, the target list, the menus and the tray, and what the user does goes back to it through
 * Send, TogglePreference and Close. Create makes classes, menus, window and controls before the
 * core, whose start may fail. WindowProc, ControlProc and SendLabelProc find the object in
 * GWLP_USERDATA and pass messages to its handlers. Functions posted through m_post run on this
 * window's thread. WM_DESTROY ends the post, the tray icon and the core, in that order.
 */
#include "win32/uUdpChat.h"

#include "core/ChatCore.h"
#include "core/Presentation.h"
#include "win32/Accessible.h"
#include "win32/Dpi.h"
#include "win32/EntryFilter.h"
#include "win32/FileVersion.h"
#include "win32/Shell.h"
#include "win32/Text.h"
#include "win32/Resources.h"
#include "win32/SingleCopy.h"
#include "win32/UnreadMark.h"
#include "core/WindowPlace.h"
#include "platform/TickSource.h"

#include <oleacc.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"TFUdpChat";
constexpr wchar_t kSendLabelClass[] = L"TCorvellaSendLabel";

constexpr COLORREF Colour(TRgb rgb)
{
    return RGB(rgb.R, rgb.G, rgb.B);
}

// After the window has been minimized: hiding it inside WM_SIZE itself
// would hide it in the middle of the system's minimizing.
constexpr UINT kHideToTray = WM_APP + 3;
// After an activation: the window may be looked at now.
constexpr UINT kSeenAgain = WM_APP + 4;
// The tray hint's count, a moment after the lines that changed it.
constexpr UINT_PTR kHintTimer = 0x4854;

enum : int {
    kIdMemo = 100,
    kIdList,
    kIdEntry,
    kIdSend,
};

// A menu item's command id is its menu's first id plus its row in the
// core's table of that menu.
struct TMenuIds
{
    std::span<const TMenuEntry> Rows;
    int First = 0;
    bool Tray = false;

    int Id(std::size_t row) const { return First + static_cast<int>(row); }
    // Gives the row of a command id, or null for an id outside this menu. With First 300 and five
    // rows, 302 is row 2 and 305 is null.
    const TMenuEntry *Entry(int id) const
    {
        return id >= First && id - First < static_cast<int>(Rows.size())
                   ? &Rows[static_cast<std::size_t>(id - First)]
                   : nullptr;
    }
    // The item that shows preference.
    UINT PreferenceId(TPreference preference) const
    {
        return static_cast<UINT>(First + MenuRowOf(Rows, preference));
    }
    // The first item that runs command.
    UINT CommandId(TMenuCommand command) const
    {
        for (std::size_t row = 0; row < Rows.size(); ++row)
            if (Rows[row].Row == TMenuRow::Item && Rows[row].Command == command)
                return static_cast<UINT>(Id(row));
        // No row runs it. Zero cannot be mistaken for an item, as the two menus count from 200 and
        // 300.
        return 0;
    }
};

constexpr TMenuIds kMainIds{kMainMenu, 200, false};
constexpr TMenuIds kTrayIds{kTrayMenu, 300, true};
static_assert(std::size(kMainMenu) < 100, "the main menu's ids would run into the tray's");

std::wstring Wide(std::string_view text)
{
    return WideFromBytes(std::string(text));
}

HFONT NewFont(const TDesignFont &font, int height)
{
    // A negative height asks for the height of the characters themselves; a positive one would
    // include the leading above them and give smaller text.
    return CreateFontW(-height, 0, 0, 0, font.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, Wide(font.Face).c_str());
}

HICON LoadAppIcon(HINSTANCE instance, int metricX, int metricY)
{
    auto *icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_CORVELLA), IMAGE_ICON,
                                               GetSystemMetrics(metricX), GetSystemMetrics(metricY),
                                               LR_DEFAULTCOLOR));
    // Without the program's own icon the system's standard one is used, so the window and the tray
    // still have something to show.
    return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

// What a screen reader calls each control: the labels' texts without
// their colons, as the Linux window names them.
constexpr wchar_t kLogName[] = L"Messages";
constexpr wchar_t kTargetsName[] = L"Targets";
constexpr wchar_t kEntryName[] = L"Message";

bool SystemHighContrast()
{
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof contrast;
    // If the system cannot be asked, the answer is no and the design's colours stay.
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) != FALSE
           && (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// One of the core's menus: the menu bar (bar) or a popup menu.
HMENU BuildMenu(const TMenuIds &ids, bool bar)
{
    struct TOpen
    {
        HMENU Menu;
        std::wstring Text;
    };
    // The menus still being filled, the innermost last. A SubMenu row opens one and its End row
    // closes it, so the table must pair the two; the first entry is the menu that is returned.
    std::vector<TOpen> open{{bar ? CreateMenu() : CreatePopupMenu(), {}}};
    for (std::size_t row = 0; row < ids.Rows.size(); ++row) {
        const TMenuEntry &entry = ids.Rows[row];
        HMENU menu = open.back().Menu;
        switch (entry.Row) {
        case TMenuRow::SubMenu:
            open.push_back({CreatePopupMenu(), Wide(MenuText(entry))});
            break;
        case TMenuRow::End: {
            // Copied before it leaves the stack. After the pop the back is the parent menu, and
            // the finished submenu is appended there, behind the rows the parent already has.
            const TOpen done = open.back();
            open.pop_back();
            AppendMenuW(open.back().Menu, MF_POPUP, reinterpret_cast<UINT_PTR>(done.Menu), done.Text.c_str());
            break;
        }
        case TMenuRow::Separator:
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            break;
        case TMenuRow::Item: {
            const auto id = static_cast<UINT>(ids.Id(row));
            AppendMenuW(menu, MF_STRING, id, Wide(MenuText(entry)).c_str());
            if (MenuCheckedAtDesign(entry))
                CheckMenuItem(menu, id, MF_BYCOMMAND | MF_CHECKED);
            if (entry.Default)
                SetMenuDefaultItem(menu, id, FALSE);   // drawn bold
            break;
        }
        }
    }
    return open.front().Menu;
}

// Wine, which leaves a disabled window that the window manager iconifies
// unminimized (Windows minimizes it).
bool UnderWine()
{
    // Looked up once, at the first call. The function asked for is one that wine adds to its ntdll
    // and Windows does not have.
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

BOOL CALLBACK AddWorkArea(HMONITOR monitor, HDC, LPRECT, LPARAM list)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // A monitor that does not answer is left out, and returning TRUE lets the enumeration go on to
    // the next. The work area leaves out the task bar, and its edges turn into a size: left 1920
    // and right 3840 give a width of 1920.
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT &w = info.rcWork;
        reinterpret_cast<std::vector<TDesignRect> *>(list)->push_back(
            {w.left, w.top, w.right - w.left, w.bottom - w.top});
    }
    return TRUE;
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
    // DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns, and these end the core
    // and clear m_handle. Fonts and brushes are deleted further down, when no control uses them
    // any more.
    if (m_handle != nullptr)
        DestroyWindow(m_handle);
    m_core.reset();
    // A menu attached to a window is destroyed with it. If the window was never made, the menu is
    // still there and has to be destroyed here.
    if (Menu1 != nullptr && !IsMenu(Menu1))
        Menu1 = nullptr;   // went with the window
    if (Menu1 != nullptr)
        DestroyMenu(Menu1);
    if (Popup1 != nullptr)
        DestroyMenu(Popup1);
    if (m_unreadIcon != nullptr)
        DestroyIcon(m_unreadIcon);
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
    m_skyBlue = CreateSolidBrush(Colour(kDesignColours.Window));
    m_lightGray = CreateSolidBrush(Colour(kDesignColours.Box));
    m_gray = CreateSolidBrush(Colour(kDesignColours.SendFace));
    // Picks from the brushes made above, so it must follow them. There is no window yet, so
    // nothing is redrawn.
    ApplyColours();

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

    // The system's scale first; the window's own monitor may differ.
    ApplyDpi(WindowDpi(nullptr));
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // Starts from the client size the design asks for and lets AdjustForDpi add the frame and the
    // menu bar, so that the controls get their full room.
    RECT outer{0, 0, m_sizes.ClientWidth, m_sizes.ClientHeight};
    AdjustForDpi(outer, style, true, 0, m_dpi);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT desktop{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0);
    // Centred in the work area: with edges 0 and 1920 and a window 600 wide, x is 660.
    const int x = desktop.left + (desktop.right - desktop.left - width) / 2;
    const int y = desktop.top + (desktop.bottom - desktop.top - height) / 2;
    // The last argument reaches WindowProc in WM_NCCREATE, which stores the object and sets
    // m_handle. That is why the returned handle is only compared with null.
    if (CreateWindowExW(0, kWindowClass, L"Corvella", style, x, y, width, height, nullptr, Menu1,
                        m_instance, this)
        == nullptr)
        return false;
    BuildControls();
    // The sizes so far came from the system's scale. If the window landed on a monitor with
    // another one, fonts and sizes are made anew and the frame is resized to match.
    if (const UINT dpi = WindowDpi(m_handle); dpi != m_dpi) {
        ApplyDpi(dpi);
        RECT scaled{0, 0, m_sizes.ClientWidth, m_sizes.ClientHeight};
        AdjustForDpi(scaled, style, true, 0, m_dpi);
        SetWindowPos(m_handle, nullptr, 0, 0, scaled.right - scaled.left, scaled.bottom - scaled.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Layout();

    // Attached before the core exists, because a function posted without a window is dropped.
    m_post.Attach(m_handle);
    m_post.SetAfterCall([this] { TargetsChanged(); });
    TrayIcon1.Attach(m_handle);
    if (m_services.NotifyIcon)
        TrayIcon1.SetShellCall(m_services.NotifyIcon);
    TChatServices services;
    services.Endpoint = m_services.Endpoint;
    services.Tick = m_services.Tick;
    services.Settings = m_services.Settings;
    services.View = this;
    services.Post = m_post.Function();
    // m_core is set before Start runs, so view calls made during the start already find it.
    // Handlers that can run earlier test it for null.
    m_core = std::make_unique<TChatCore>(services);
    // The box comes before DestroyWindow because it needs the window as its owner. WM_DESTROY then
    // takes the core and the post down.
    if (const TStartResult started = m_core->Start(); !started) {
        ShowBox(CannotOpenSocketBox(started.Error));
        DestroyWindow(m_handle);
        return false;
    }

    SendMessageW(EdMessage, EM_SETLIMITTEXT, static_cast<WPARAM>(m_core->EntryLimit()), 0);
    const std::wstring caption = WideFromBytes(WindowCaption(m_core->LocalHostName()));
    // Kept because the tray hint is built from it again on each change of the count. While it is
    // empty, ShowUnread does nothing.
    m_caption = caption;
    SetWindowTextW(m_handle, caption.c_str());
    // Icon and hint are only stored while the tray icon is not shown, so the NIM_ADD from
    // SetVisible carries both at once.
    TrayIcon1.SetIcon(m_smallIcon);
    TrayIcon1.SetHint(caption);
    TrayIcon1.SetVisible(true);
    // Row 0 is the public target that BuildControls added, so a first message has somewhere to go
    // without a choice by the user.
    SendMessageW(ListBox1, LB_SETSEL, TRUE, 0);

    const bool maximized = PlaceWindow();
    // A stored maximized state counts only for an ordinary start. A shortcut that asks for a
    // minimized window still gets one.
    const bool plainShow = showCommand == SW_SHOWNORMAL || showCommand == SW_SHOWDEFAULT || showCommand == SW_SHOW;
    ShowWindow(m_handle, maximized && plainShow ? SW_SHOWMAXIMIZED : showCommand);
    UpdateWindow(m_handle);
    // Applied again now that the window is mapped: a window manager may
    // take the topmost band of a hidden window for nothing.
    ApplyOnTop(m_core->Preferences().AlwaysOnTop);
    SetFocus(EdMessage);
    return true;
}

HWND TFUdpChat::NewControl(const wchar_t *windowClass, DWORD style, int id)
{
    // Made with no size and at no place; Layout gives it both. An id of -1 marks a label, which
    // nobody looks up.
    HWND control = CreateWindowExW(0, windowClass, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                   m_handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   m_instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    return control;
}

void TFUdpChat::BuildControls()
{
    // Each label is a real control just before what it labels, so that a
    // screen reader finds it; SS_NOPREFIX: no "&" is ever an access key here.
    Label1 = NewControl(L"STATIC", SS_LEFT | SS_NOPREFIX, -1);
    SetWindowTextW(Label1, Wide(kLogLabel).c_str());
    // The flat look: a single black line around each box, no 3-D edge.
    Memo1.Create(m_handle, kIdMemo, WS_BORDER | WS_TABSTOP, 0);
    SendMessageW(Memo1.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    Memo1.SetAccessibleName(kLogName);
    Memo1.SetOnKeyDown([this](WPARAM key) {
        // Tab moves on as it does from the other controls. Other keys act as in the entry, so
        // Enter sends and Escape clears the entry even while the log has the focus.
        if (key == VK_TAB)
            FocusNeighbour(Memo1.Handle());
        else
            EdMessageKeyDown(key);
    });
    Label2 = NewControl(L"STATIC", SS_LEFT | SS_NOPREFIX, -1);
    SetWindowTextW(Label2, Wide(kTargetsLabel).c_str());

    // Never LBS_SORT: the system's order is not the core's; rows go where the core says.
    ListBox1 = NewControl(L"LISTBOX", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_EXTENDEDSEL | LBS_NOTIFY
                                          | LBS_NOINTEGRALHEIGHT,
                          kIdList);
    SendMessageW(ListBox1, LB_SETITEMHEIGHT, 0, m_sizes.ItemHeight);
    // The public target takes row 0 before the core can insert others. The core's row numbers are
    // used as they come, so they count this row.
    SendMessageW(ListBox1, LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(WideFromBytes(std::string(kPublicTarget)).c_str()));

    EdMessage = NewControl(L"EDIT", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kIdEntry);
    // A first limit from the design; Create replaces it with the core's own once the core has
    // started.
    SendMessageW(EdMessage, EM_SETLIMITTEXT, kEntryDesignLimit, 0);

    // A button to a screen reader and the keyboard (WM_GETOBJECT, Tab, Space).
    LbSend = CreateWindowExW(0, kSendLabelClass, Wide(kSendLabel).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, m_handle,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdSend)), m_instance, nullptr);

    // The pointer is stored before the procedures are replaced, since ControlProc uses it
    // untested. SendLabelProc does test it: being a class procedure, it already runs while the
    // label is being made.
    for (HWND control : {EdMessage, ListBox1, LbSend})
        SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_entryProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(EdMessage, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFUdpChat::ControlProc)));
    m_listProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(ListBox1, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFUdpChat::ControlProc)));
}

void TFUdpChat::BuildMenus()
{
    Menu1 = BuildMenu(kMainIds, true);
    Popup1 = BuildMenu(kTrayIds, false);
    // The tray menu is built from the whole table, so Restore is in it at first. Popup1Popup takes
    // it out when the window is visible.
    m_restoreListed = true;
}

void TFUdpChat::ApplyDpi(UINT dpi)
{
    // The old scale is needed to convert the pane's width: 250 pixels at 96 become 250 * 144 / 96
    // = 375 at 144. The other sizes are computed afresh from the design and do not gather rounding
    // errors.
    const UINT before = m_dpi;
    m_dpi = dpi;
    m_sizes = ScaledSizes(dpi);
    // The target pane keeps the width the user gave it, at the new scale.
    m_panel3Width = MulDiv(m_panel3Width, static_cast<int>(dpi), static_cast<int>(before));
    for (HFONT font : {m_font, m_sendFont})
        if (font != nullptr)
            DeleteObject(font);
    m_font = NewFont(kWindowFont, m_sizes.FontHeight);
    m_sendFont = NewFont(kSendFont, m_sizes.FontHeight);
    for (HWND control : {Label1, Memo1.Handle(), Label2, ListBox1, EdMessage})
        if (control != nullptr)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
    // Comes after WM_SETFONT, because a list box takes a row height from its new font and would
    // lose the scaled one.
    if (ListBox1 != nullptr)
        SendMessageW(ListBox1, LB_SETITEMHEIGHT, 0, m_sizes.ItemHeight);
    if (LbSend != nullptr)
        InvalidateRect(LbSend, nullptr, TRUE);
}

void TFUdpChat::Layout()
{
    // Places everything from the client area and the design sizes, and changes no setting, so it
    // can run after any change of size, scale or pane width. A right edge at 580 in a design 600
    // wide lies at 780 when the window is 800 wide.
    RECT client{};
    GetClientRect(m_handle, &client);
    const int width = client.right;
    const int height = client.bottom;
    const TDesignSizes &d = m_sizes;
    // An edge anchored to the right or the bottom keeps its design distance from it.
    const auto fromRight = [&](int x) { return width - (d.ClientWidth - x); };
    const auto fromBottom = [&](int y) { return height - (d.ClientHeight - y); };
    // Anchored to all four sides.
    m_panel2 = RECT{d.Panel2.X, d.Panel2.Y, fromRight(d.Panel2.X + d.Panel2.Width),
                    fromBottom(d.Panel2.Y + d.Panel2.Height)};
    const int panel2Width = std::max(0, static_cast<int>(m_panel2.right - m_panel2.left));
    const int panel2Height = std::max(0, static_cast<int>(m_panel2.bottom - m_panel2.top));
    // The target pane keeps its width; the log takes every change, down to its minimum.
    const int panel3Width = std::max(
        d.MinimumPane, std::min(m_panel3Width, panel2Width - d.SplitterWidth - d.MinimumPane));
    // m_panel3Width itself is not cut down here. A narrow window shows the pane narrower, and it
    // gets the user's width back when there is room again. With 500 in all, a splitter of 5 and a
    // minimum of 100, a wanted 450 is shown as 395.
    const int panel3Left = m_panel2.right - panel3Width;
    m_splitter = RECT{panel3Left - d.SplitterWidth, m_panel2.top, panel3Left, m_panel2.bottom};
    // The lists start below their labels.
    const int listHeight = std::max(0, panel2Height - d.Memo1.Y);

    // Six controls move in one step, so none is drawn in an intermediate place. DeferWindowPos may
    // return another handle, or null on failure, so its result replaces the old one and null skips
    // the rest.
    HDWP positions = BeginDeferWindowPos(6);
    const auto place = [&positions](HWND control, int x, int y, int w, int h) {
        if (positions != nullptr)
            positions = DeferWindowPos(positions, control, nullptr, x, y, std::max(0, w), std::max(0, h),
                                       SWP_NOZORDER | SWP_NOACTIVATE);
    };
    const int labelHeight = d.Memo1.Y - d.LabelY;
    place(Label1, m_panel2.left + d.LabelX, m_panel2.top + d.LabelY, m_splitter.left - m_panel2.left - d.LabelX,
          labelHeight);
    place(Label2, m_splitter.right + d.LabelX, m_panel2.top + d.LabelY, panel3Width - d.LabelX, labelHeight);
    place(Memo1.Handle(), m_panel2.left, m_panel2.top + d.Memo1.Y, m_splitter.left - m_panel2.left,
          listHeight);
    place(ListBox1, panel3Left, m_panel2.top + d.ListBox1.Y, panel3Width, listHeight);
    // The entry: anchored left, right and bottom; the Send button right and bottom.
    place(EdMessage, d.EdMessage.X, fromBottom(d.EdMessage.Y),
          fromRight(d.EdMessage.X + d.EdMessage.Width) - d.EdMessage.X, d.EdMessage.Height);
    place(LbSend, fromRight(d.LbSend.X), fromBottom(d.LbSend.Y), d.LbSend.Width, d.LbSend.Height);
    if (positions != nullptr)
        EndDeferWindowPos(positions);
    m_shape1 = RECT{fromRight(d.Shape1.X), fromBottom(d.Shape1.Y), fromRight(d.Shape1.X + d.Shape1.Width),
                    fromBottom(d.Shape1.Y + d.Shape1.Height)};
    // The splitter gap, the line under the menu and the Send face belong to the frame window, not
    // to a control, so moving the controls does not repaint them.
    InvalidateRect(m_handle, nullptr, TRUE);
}

void TFUdpChat::Paint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_handle, &paint);
    RECT client{};
    GetClientRect(m_handle, &client);
    // Panel1: the lowered line under the menu bar.
    RECT panel1{0, 0, client.right, m_sizes.SeparatorHeight};
    DrawEdge(dc, &panel1, BDR_SUNKENINNER, BF_TOP | BF_BOTTOM);

    // Shape1: the Send button's face.
    FillRect(dc, &m_shape1, m_faceBrush);
    // Drawn after the fill, as the border lies on the outermost pixels of the same rectangle.
    FrameRect(dc, &m_shape1,
              m_highContrast ? GetSysColorBrush(COLOR_WINDOWTEXT) : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPaint(m_handle, &paint);
}

void TFUdpChat::ApplyColours()
{
    m_highContrast = m_services.HighContrast ? m_services.HighContrast() : SystemHighContrast();
    // Under a high-contrast scheme the user's colours win over the design's:
    // the client area and the Send face as the system's buttons, the boxes
    // as its windows.
    m_windowBrush = m_highContrast ? GetSysColorBrush(COLOR_BTNFACE) : m_skyBlue;
    // The brushes from GetSysColorBrush belong to the system and must not be deleted. The design's
    // three are kept in members of their own, which the destructor deletes, whichever set is in
    // use.
    m_boxBrush = m_highContrast ? GetSysColorBrush(COLOR_WINDOW) : m_lightGray;
    m_faceBrush = m_highContrast ? GetSysColorBrush(COLOR_BTNFACE) : m_gray;
    if (m_handle != nullptr)
        RedrawWindow(m_handle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

void TFUdpChat::FocusNeighbour(HWND from)
{
    // The order in which Tab goes round. The message loop leaves Tab to the controls, so each of
    // the four calls this itself.
    const HWND order[] = {Memo1.Handle(), ListBox1, EdMessage, LbSend};
    constexpr int kCount = static_cast<int>(std::size(order));
    const int at = static_cast<int>(std::find(std::begin(order), std::end(order), from) - std::begin(order));
    // A step back is three steps forward in a ring of four, which keeps the index from going
    // negative: Shift+Tab from the entry gives (2 + 3) % 4 = 1, the list. A window not in the ring
    // leads to index 2, the entry.
    const int step = GetKeyState(VK_SHIFT) < 0 ? kCount - 1 : 1;
    SetFocus(order[(at == kCount ? 2 : at + step) % kCount]);
}

bool TFUdpChat::OnSplitter(POINT point) const
{
    return PtInRect(&m_splitter, point) != FALSE;
}

void TFUdpChat::DragSplitter(int x)
{
    const int panel2Width = m_panel2.right - m_panel2.left;
    // The point where the splitter was grabbed stays under the mouse. With the pane area ending at
    // 590, a splitter of 5, a grab at 2 and the mouse at 402, left is 400 and the pane becomes 185
    // wide.
    const int left = x - m_splitGrab;
    // Neither pane below its minimum, and no snapping closed.
    const int width = m_panel2.right - (left + m_sizes.SplitterWidth);
    // In a very small window the room left can be less than the minimum. The upper bound is then
    // raised to the minimum, because std::clamp needs its bounds in order.
    const int widest = std::max(m_sizes.MinimumPane, panel2Width - m_sizes.SplitterWidth - m_sizes.MinimumPane);
    const int panel3Width = std::clamp(width, m_sizes.MinimumPane, widest);
    if (panel3Width == m_panel3Width)
        return;
    m_panel3Width = panel3Width;
    Layout();
}

LRESULT CALLBACK TFUdpChat::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The first message that carries the pointer given to CreateWindowExW. A message that comes
    // before it finds no object and gets the default handling below.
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
    // A copy of the handle, because WM_NCDESTROY clears m_handle and the default procedure at the
    // end still needs it.
    const HWND window = m_handle;
    switch (message) {
    case TWindowPost::kMessage:
        m_post.Receive(lParam);
        return 0;
    case WM_TIMER:
        if (wParam == kHintTimer) {
            // A window timer repeats until it is killed, while this one is meant to fire once.
            // CountChanged sets it again when needed.
            KillTimer(window, kHintTimer);
            m_hintPending = false;
            ShowUnread(false);
            return 0;
        }
        if (m_post.OnTimer(wParam))
            return 0;
        break;
    case TTrayIcon::kCallbackMessage:
        OnTrayMessage(static_cast<UINT>(LOWORD(lParam)));
        return 0;
    case kSeenAgain:
        SeenAgain();
        return 0;
    case kHideToTray:
        // Tested when the posted message arrives, since the window may have been restored in
        // between. Without an icon in the tray it stays on the task bar; hidden, it would leave
        // the user nothing to click.
        if (IsIconic(window) && TrayIcon1.MinimizeToTray() && TrayIcon1.Shown())
            ShowWindow(window, SW_HIDE);
        return 0;
    case WM_SIZE:
        // A minimized window has no useful client area, so the controls keep their places and
        // there is no layout.
        if (wParam == SIZE_MINIMIZED) {
            m_minimized = true;
            PostMessageW(window, kHideToTray, 0, 0);
            return 0;
        }
        if (m_minimized) {
            // Activated while still minimized (the task bar's restore, the
            // tray's menu), the frame took the focus that its controls
            // could not: typing goes to the control again.
            m_minimized = false;
            const HWND focus = GetFocus();
            // Only when this is the active window and no control has the focus; a restore in the
            // background must not pull the focus over.
            if (GetActiveWindow() == window && (focus == window || focus == nullptr))
                FocusLastControl();
        }
        // The size message also comes while the window is being created, before there are controls
        // to place.
        if (EdMessage != nullptr)
            Layout();
        return 0;
    case WM_DPICHANGED: {
        // Moved to a monitor of another scale, or the scale changed: the
        // system suggests where the window goes at the new one.
        ApplyDpi(HIWORD(wParam));
        const RECT *suggested = reinterpret_cast<const RECT *>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        Layout();
        return 0;
    }
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO *>(lParam)->ptMinTrackSize = POINT{m_sizes.MinimumWidth, m_sizes.MinimumHeight};
        return 0;
    case WM_PAINT:
        Paint();
        return 0;
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(window, &client);
        // Uses m_windowBrush and not the brush of the class, which keeps the design's colour even
        // under high contrast. Returning 1 tells the system that the background is done.
        FillRect(reinterpret_cast<HDC>(wParam), &client, m_windowBrush);
        return 1;
    }
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED:
        ApplyColours();
        break;
    case WM_SETTINGCHANGE:
        if (wParam == SPI_SETHIGHCONTRAST)
            ApplyColours();
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE)
            PostMessageW(window, kSeenAgain, 0, 0);   // once the foreground is settled
        // The control that had the focus gets it back on the next activation
        // (after another window, or a box, had it).
        if (LOWORD(wParam) == WA_INACTIVE) {
            // Read now, while the focus may still be on a control. If the frame itself has it, the
            // control remembered earlier is kept.
            HWND focus = GetFocus();
            if (focus != nullptr && IsChild(window, focus))
                m_lastFocus = focus;
        }
        // Goes on to DefWindowProcW, which gives an activated frame the focus. That brings
        // WM_SETFOCUS, and from there the control gets it.
        break;
    case WM_SETFOCUS:
        // Activation focuses the frame; typing belongs in the control that
        // had the focus last, the entry at first.
        FocusLastControl();
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:   // the labels, and a read-only EDIT asks this one too
    case WM_CTLCOLORLISTBOX: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        const auto control = reinterpret_cast<HWND>(lParam);
        if (control == Label1 || control == Label2) {
            SetTextColor(dc, m_highContrast ? GetSysColor(COLOR_BTNTEXT) : Colour(kDesignColours.Text));
            SetBkColor(dc, m_highContrast ? GetSysColor(COLOR_BTNFACE) : Colour(kDesignColours.Window));
            return reinterpret_cast<LRESULT>(m_windowBrush);
        }
        // Text and background colour are set along with the returned brush: the brush fills the
        // empty part of the box, and the background colour lies behind the letters. They have to
        // match, or the text would stand in stripes.
        SetTextColor(dc, m_highContrast ? GetSysColor(COLOR_WINDOWTEXT) : Colour(kDesignColours.Text));
        SetBkColor(dc, m_highContrast ? GetSysColor(COLOR_WINDOW) : Colour(kDesignColours.Box));
        return reinterpret_cast<LRESULT>(m_boxBrush);
    }
    case WM_SETCURSOR: {
        POINT point{};
        GetCursorPos(&point);
        ScreenToClient(window, &point);
        // Children pass this message to their parent first, so wParam is compared with the window:
        // the resize arrow is for the gap itself.
        if (reinterpret_cast<HWND>(wParam) == window && LOWORD(lParam) == HTCLIENT && OnSplitter(point)) {
            SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
            return TRUE;
        }
        break;
    }
    case WM_LBUTTONDOWN: {
        // The cast to short keeps the sign. With the capture held the mouse can be left of the
        // window, where 0xFFF6 stands for -10 and not 65526.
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
        // ReleaseCapture leads to WM_CAPTURECHANGED, and the flag is cleared there. The drag thus
        // ends the same way when another window takes the capture.
        if (m_splitting)
            ReleaseCapture();
        return 0;
    case WM_CAPTURECHANGED:
        m_splitting = false;
        return 0;
    case WM_COMMAND:
        // Menu commands come with no window in lParam, control notices with the control's handle.
        // Of the latter only the entry's EN_UPDATE is used, sent when its text has changed but is
        // not yet drawn.
        if (lParam == 0)   // menus
            OnCommand(LOWORD(wParam));
        else if (reinterpret_cast<HWND>(lParam) == EdMessage && HIWORD(wParam) == EN_UPDATE)
            EntryUpdated();
        return 0;
    case WM_CLOSE:
        // Runs before DestroyWindow, because it reads the window's place and may show a box owned
        // by the window.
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
        // The post goes first, so functions still queued are freed and none can run into a core
        // that is being taken down. Posts made by other threads while the core ends are dropped.
        m_post.Close();
        TrayIcon1.SetVisible(false);
        m_core.reset();   // joins the listener and the timer's worker
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        // The last message of the window. With the handle cleared, the destructor does not destroy
        // it a second time.
        m_handle = nullptr;
        break;
    default:
        // Registered messages have numbers given at run time, so they cannot be case labels. Zero
        // means the registration failed, and would otherwise match the WM_NULL that OnTrayMessage
        // posts.
        if (message == m_taskbarCreated && m_taskbarCreated != 0) {
            TrayIcon1.Readd();
            return 0;
        }
        if (message == TSingleCopy::BringForwardMessage()) {
            TrayIcon1DblClick();   // a second start of the same user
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
        // Consumed here, unlike the other keys: the control's own procedure does not see the key
        // press.
        if (wParam == VK_TAB) {
            FocusNeighbour(control);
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
        if (entry && (wParam == L'\t' || !EntryKeyAccepts(static_cast<char32_t>(static_cast<wchar_t>(wParam))))) {
            // One with an ASCII form goes in as that form, one undo step.
            const std::wstring form = EntryForm(static_cast<wchar_t>(wParam));
            // Only units above the highest entry character are replaced by their form. A refused
            // control character such as Tab is dropped, whatever EntryForm would give for it.
            if (wParam > kHighestEntryChar && !form.empty())
                SendMessageW(EdMessage, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(form.c_str()));
            return 0;
        }
        break;
    case WM_PASTE:
        if (entry) {
            PasteFiltered();
            return 0;
        }
        break;
    case WM_GETOBJECT: {
        bool handled = false;
        const LRESULT result =
            AnswerGetObject(control, wParam, lParam,
                            {entry ? kEntryName : kTargetsName, entry ? 0 : ROLE_SYSTEM_LIST, {}}, handled);
        if (handled)
            return result;
        break;
    }
    default:
        break;
    }
    return CallWindowProcW(original, control, message, wParam, lParam);
}

LRESULT CALLBACK TFUdpChat::SendLabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *self = reinterpret_cast<TFUdpChat *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Until LbSend and the user data are both set, messages of the label's own creation end up
    // here and get the default handling.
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
        // Under high contrast the hover changes the whole face to the highlight pair of colours;
        // with the design's colours only the text changes.
        const bool lit = m_highContrast && m_sendHover;
        FillRect(dc, &area, lit ? GetSysColorBrush(COLOR_HIGHLIGHT) : m_faceBrush);
        const HGDIOBJ oldFont = SelectObject(dc, m_sendFont);
        SetBkMode(dc, TRANSPARENT);
        if (m_highContrast)
            SetTextColor(dc, GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT));
        else
            SetTextColor(dc, m_sendHover ? Colour(kDesignColours.SendHover) : Colour(kDesignColours.Text));
        DrawTextW(dc, Wide(kSendLabel).c_str(), -1, &area, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, oldFont);
        if (GetFocus() == LbSend)
            DrawFocusRect(dc, &area);
        EndPaint(LbSend, &paint);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!m_sendHover) {
            // A request for WM_MOUSELEAVE is used up when that message comes, so each new entry of
            // the mouse asks again. m_sendHover keeps it to one request per visit.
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
        // Read before ReleaseCapture, whose WM_CAPTURECHANGED clears the flag. A capture lost
        // earlier has cleared it too, so the release is then no click.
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
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(LbSend, nullptr, TRUE);   // the focus rectangle
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_TAB)
            FocusNeighbour(LbSend);
        else if (wParam == VK_SPACE || wParam == VK_RETURN)
            LbSendClick();
        return 0;
    case kAccessiblePress:
        LbSendClick();
        return 0;
    case WM_GETOBJECT: {
        bool handled = false;
        const LRESULT result = AnswerGetObject(LbSend, wParam, lParam,
                                               {Wide(kSendLabel), ROLE_SYSTEM_PUSHBUTTON, L"Press"}, handled);
        if (handled)
            return result;
        break;
    }
    default:
        break;
    }
    return DefWindowProcW(LbSend, message, wParam, lParam);
}

void TFUdpChat::OnCommand(int id)
{
    // The id ranges do not overlap, so at most one of the two menus knows the id. An unknown id,
    // or one that belongs to a row that is no item, does nothing.
    const TMenuEntry *entry = kMainIds.Entry(id);
    if (entry == nullptr)
        entry = kTrayIds.Entry(id);
    if (entry != nullptr && entry->Row == TMenuRow::Item)
        RunCommand(*entry);
}

void TFUdpChat::RunCommand(const TMenuEntry &entry)
{
    switch (entry.Command) {
    case TMenuCommand::Preference:
        // The check mark is not touched here; it is set in PreferenceChanged, which updates both
        // menus.
        if (m_core)
            m_core->TogglePreference(entry.Preference);
        break;
    case TMenuCommand::Exit:
        mnuExitClick();
        break;
    case TMenuCommand::Restore:
        TrayIcon1DblClick();
        break;
    case TMenuCommand::CopyMessages:
        mnuCopyMessagesClick();
        break;
    case TMenuCommand::ClearMessages:
        mnuClearClick();
        break;
    case TMenuCommand::Manual:
        mnuManualClick();
        break;
    case TMenuCommand::About:
        mnuAboutClick();
        break;
    }
}

void TFUdpChat::OnTrayMessage(UINT mouseMessage)
{
    switch (mouseMessage) {
    case WM_LBUTTONDBLCLK:
    case NIN_BALLOONUSERCLICK:   // the balloon (the toast) was clicked
        TrayIcon1DblClick();
        break;
    case WM_RBUTTONUP: {
        // Brings the Restore item up to date before the menu is shown.
        Popup1Popup();
        POINT point{};
        GetCursorPos(&point);
        // The usual dance: without the foreground the menu would not close
        // when the user clicks elsewhere.
        SetForegroundWindow(m_handle);
        TrackPopupMenu(Popup1, TPM_RIGHTBUTTON, point.x, point.y, 0, m_handle, nullptr);
        // An empty message that makes the window's thread come round once more; without it the
        // menu may vanish at once when it is opened the next time.
        PostMessageW(m_handle, WM_NULL, 0, 0);
        break;
    }
    default:
        break;
    }
}

void TFUdpChat::ShowBox(const TMessageBox &box)
{
    UINT icon = MB_ICONINFORMATION;
    switch (box.Icon) {
    case TMessageIcon::Error:
        icon = MB_ICONERROR;
        break;
    case TMessageIcon::Warning:
        icon = MB_ICONWARNING;
        break;
    case TMessageIcon::Information:
        break;
    }
    const std::wstring text = WideFromBytes(box.Text);
    const std::wstring caption = WideFromBytes(box.Caption);
    // MessageBoxW runs a message loop of its own until it is closed, so timers and posted
    // functions can reach the window before this returns.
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
        wide.push_back(WideFromBytes(ShownLogLine(line.Line)));
    Memo1.AppendLines(wide);

    // Without a core the lines are shown but neither counted nor announced.
    if (!m_core)
        return;
    // The count from before, to see what kind of change the lines make. From 0 to 3 the mark
    // appears and icon and hint change at once; from 3 to 5 only the number changes, and
    // CountChanged may delay it.
    const int unread = m_signs.Unread();
    const std::vector<TNotice> notices =
        m_signs.LinesShown(lines, ShownAndActive(), m_core->Preferences().Notify, m_services.Tick->Now());
    if (unread == 0 && m_signs.Unread() != 0)
        ShowUnread(true);
    else if (m_signs.Unread() != unread)
        CountChanged();
    // The shell shows one balloon per icon: a later one takes its place.
    for (const TNotice &notice : notices)
        TrayIcon1.ShowBalloon(WideFromBytes(notice.Summary), WideFromBytes(notice.Body));
}

bool TFUdpChat::ShownAndActive() const
{
    if (m_handle == nullptr || !IsWindowVisible(m_handle) || IsIconic(m_handle))
        return false;
    HWND front = GetForegroundWindow();
    // A message box of this window counts as the window itself, since its root owner is m_handle.
    return front != nullptr && (front == m_handle || GetAncestor(front, GA_ROOTOWNER) == m_handle);
}

void TFUdpChat::SeenAgain()
{
    // WindowActivated is called only if the window can really be seen. An activation that finds it
    // still minimized leaves the signs as they are.
    if (ShownAndActive() && m_signs.WindowActivated())
        ShowUnread(true);
}

void TFUdpChat::CountChanged()
{
    // The running timer reads the count when it fires, so it also covers the changes made until
    // then.
    if (m_hintPending)
        return;
    // The first change after a pause of kHintDelayMs shows at once, and those that follow closely
    // share one timer. If the timer cannot be set, m_hintPending stays false and the next change
    // tries again.
    if (m_services.Tick->Now() - m_hintShown >= static_cast<std::uint32_t>(kHintDelayMs)) {
        ShowUnread(false);
        return;
    }
    // Lines keep coming: the count follows once, a moment later.
    m_hintPending = SetTimer(m_handle, kHintTimer, kHintDelayMs, nullptr) != 0;
}

void TFUdpChat::ShowUnread(bool markChanges)
{
    if (m_caption.empty())
        return;
    // Noted for each showing of the hint, as CountChanged measures its pause from here.
    m_hintShown = m_services.Tick->Now();
    TrayIcon1.SetHint(WideFromBytes(UnreadHint(BytesFromWide(m_caption), m_signs.Unread(), m_signs.LastSender())));
    // The icon only when the mark comes or goes: the shell redraws it each time.
    if (!markChanges)
        return;
    // Made when first needed and then kept until the destructor. If it could not be made the
    // pointer stays null, and the next change of the mark tries again.
    if (m_signs.Unread() != 0 && m_unreadIcon == nullptr)
        m_unreadIcon = NewMarkedIcon(m_smallIcon, GetSystemMetrics(SM_CXSMICON));
    TrayIcon1.SetIcon(TrayIconShown());
}

void TFUdpChat::ChangingTargets()
{
    // Drawing is held back only during a posted call, because TargetsChanged runs after that call
    // and turns it on again. Outside one, nothing would do so, and each change is drawn directly.
    if (m_targetsBatched || !m_post.InCall())
        return;
    m_targetsBatched = true;
    SendMessageW(ListBox1, WM_SETREDRAW, FALSE, 0);
}

void TFUdpChat::TargetsChanged()
{
    if (!m_targetsBatched)
        return;
    m_targetsBatched = false;
    // The posted call may have destroyed the window, and the list with it, before its after-call
    // comes.
    if (ListBox1 == nullptr || !IsWindow(ListBox1))
        return;
    SendMessageW(ListBox1, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(ListBox1, nullptr, TRUE);
}

void TFUdpChat::InsertTarget(int row, const std::string &name, const std::string &)
{
    ChangingTargets();
    // The list's rows must stay the same as the core's: LbSendClick hands the selected row numbers
    // back as they are.
    SendMessageW(ListBox1, LB_INSERTSTRING, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(WideFromBytes(ShownHostName(name)).c_str()));
}

void TFUdpChat::RemoveTarget(int row)
{
    ChangingTargets();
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
    CheckMenuItem(Menu1, kMainIds.PreferenceId(preference), state);
    CheckMenuItem(Popup1, kTrayIds.PreferenceId(preference), state);
    // These two preferences also act on the window or the tray here; for others the check marks
    // are the whole change.
    if (preference == TPreference::AlwaysOnTop)
        ApplyOnTop(on);
    else if (preference == TPreference::HideWhenMinimized)
        TrayIcon1.SetMinimizeToTray(on);
}

bool TFUdpChat::PlaceWindow()
{
    const std::optional<TWindowPlace> &stored = m_core->StoredPlace();
    if (!stored)
        return false;
    std::vector<TDesignRect> screens;
    EnumDisplayMonitors(nullptr, nullptr, &AddWorkArea, reinterpret_cast<LPARAM>(&screens));
    // The result only says whether to maximize, so a place that no longer fits any screen gives
    // false, just like no stored place.
    if (!PlaceFits(*stored, screens, m_sizes.MinimumWidth, m_sizes.MinimumHeight))
        return false;   // the default place, centred
    // The normal size is set even for a window that will be maximized, so that restoring it later
    // leads back to this place.
    SetWindowPos(m_handle, nullptr, stored->Left, stored->Top, stored->Width, stored->Height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
    return stored->Maximized;
}

void TFUdpChat::KeepPlace()
{
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (m_handle == nullptr || !GetWindowPlacement(m_handle, &placement))
        return;
    // The normal place, whether it is maximized, minimized or in the tray now.
    const RECT &r = placement.rcNormalPosition;
    // Three ways to have been maximized: it is so now, it was minimized from there, or it is
    // hidden in the tray with that state kept.
    const bool maximized = placement.showCmd == SW_SHOWMAXIMIZED
                           || (IsIconic(m_handle) && (placement.flags & WPF_RESTORETOMAXIMIZED) != 0)
                           || (!IsWindowVisible(m_handle) && IsZoomed(m_handle));
    m_core->SetWindowPlace({r.left, r.top, r.right - r.left, r.bottom - r.top, maximized});
}

void TFUdpChat::ApplyOnTop(bool on)
{
    SetWindowPos(m_handle, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void TFUdpChat::LbSendClick()
{
    // The focus goes to the entry first; ShowSendResult may then move it to the targets.
    SetFocus(EdMessage);
    if (!m_core)
        return;
    std::vector<int> rows;
    const LRESULT count = SendMessageW(ListBox1, LB_GETSELCOUNT, 0, 0);
    if (count > 0) {
        rows.resize(static_cast<std::size_t>(count));
        // Cut to the number of rows really delivered. An error comes back negative and turns into
        // an empty list.
        rows.resize(static_cast<std::size_t>(std::max<LRESULT>(
            0, SendMessageW(ListBox1, LB_GETSELITEMS, static_cast<WPARAM>(count),
                            reinterpret_cast<LPARAM>(rows.data())))));
    }
    ShowSendResult(m_core->Send(BytesFromWide(EntryText()), rows));
}

void TFUdpChat::ShowSendResult(const TSendResult &result)
{
    const TSendShown shown = ShownForSend(result);
    if (shown.ClearEntry)
        SetEntryText(L"");
    // The box stays open until it is answered, so the focus is set after it; set before, it would
    // be lost to the box.
    if (shown.Box)
        ShowBox(*shown.Box);
    SetFocus(shown.FocusTargets ? ListBox1 : EdMessage);
}

void TFUdpChat::EdMessageKeyDown(WPARAM key)
{
    // Shared by the entry, the list and the log, and always about the entry: Enter sends it,
    // Escape empties it, Up brings back the last text sent.
    switch (key) {
    case VK_RETURN:
        LbSendClick();
        break;
    case VK_ESCAPE:
        SetEntryText(L"");
        break;
    case VK_UP:
        if (m_core) {
            SetEntryText(WideFromBytes(m_core->LastSentText()));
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

void TFUdpChat::SetEntryText(const std::wstring &text)
{
    // Noted before the control changes, so that an EN_UPDATE caused by the change already finds
    // the new text as the last kept one.
    m_entryKept = text;
    SetWindowTextW(EdMessage, text.c_str());
}

void TFUdpChat::EntryUpdated()
{
    // The correction below changes the control itself and so raises EN_UPDATE again; the flag
    // keeps that from starting another correction.
    if (m_correctingEntry)
        return;
    const std::wstring text = EntryText();
    if (FilterEntryText(text) == text) {
        m_entryKept = text;
        return;
    }
    // Text came in past the key and paste filters (Shift+Insert, a drop, an
    // input method): what was there before comes back, and only what the
    // typing rule keeps of the new part goes in, as one undo step with the
    // caret after it.
    const std::wstring before = m_entryKept;
    // What both texts share at the start and at the end is old, and what lies between is new. From
    // "abcd" to "ab€cd" both are 2 long, the new part is "€", and its form goes in between to give
    // "abEURcd".
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < text.size() && before[prefix] == text[prefix])
        ++prefix;
    // The suffix may not reach into the prefix. From "aa" to "aa€a" the prefix already takes both
    // letters, so the suffix is 0 and the new part is "€a".
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < text.size() - prefix
           && before[before.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    const std::wstring kept = FilterEntryText(text.substr(prefix, text.size() - prefix - suffix));
    m_correctingEntry = true;
    SetWindowTextW(EdMessage, before.c_str());
    SendMessageW(EdMessage, EM_SETSEL, prefix, static_cast<LPARAM>(before.size() - suffix));
    SendMessageW(EdMessage, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(kept.c_str()));
    m_correctingEntry = false;
    // Read back from the control, which may have cut the insertion at its text limit.
    m_entryKept = EntryText();
}

void TFUdpChat::PasteFiltered()
{
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(EdMessage))
        return;
    std::wstring text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *chars = static_cast<const wchar_t *>(GlobalLock(data))) {
            // Copied while the memory is locked and the clipboard open, because the handle belongs
            // to the clipboard and not to this window.
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    const std::wstring kept = FilterEntryText(text);
    // If nothing is left after filtering, the selection stays; an empty replacement would delete
    // it.
    if (!kept.empty())
        SendMessageW(EdMessage, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(kept.c_str()));
}

void TFUdpChat::FocusLastControl()
{
    // The remembered control may be gone and its handle given to some other window, so it must
    // still be a child of this one.
    if (m_lastFocus != nullptr && IsWindow(m_lastFocus) && IsChild(m_handle, m_lastFocus))
        SetFocus(m_lastFocus);
    else if (EdMessage != nullptr)
        SetFocus(EdMessage);
}

void TFUdpChat::TrayIcon1DblClick()
{
    // An open box keeps the keyboard. Its handle is taken before the
    // restore, whose own activation makes the window its own last active
    // popup again.
    const HWND box = GetLastActivePopup(m_handle);
    // With no popup open, GetLastActivePopup returns the window itself, which does not count as a
    // box.
    const bool boxOpen = box != nullptr && box != m_handle && IsWindow(box);
    bool wasDown = true;
    if (IsIconic(m_handle)) {
        ShowWindow(m_handle, SW_RESTORE);
    } else if (!IsWindowVisible(m_handle)) {
        ShowWindow(m_handle, SW_SHOW);
    } else if (boxOpen && GetForegroundWindow() != box && UnderWine()) {
        // The window manager may have iconified the window while the box
        // disabled it, and wine then keeps it unminimized: mapped anew, it
        // comes back whatever the window manager made of it.
        ShowWindow(m_handle, SW_HIDE);
        ShowWindow(m_handle, SW_SHOW);
    } else {
        wasDown = false;
    }
    HWND front = m_handle;
    if (boxOpen) {
        // Minimizing took the box down with the window, and hiding the
        // window in the tray kept it down (a window manager iconifies it
        // with its owner, and does not bring it back with a hidden one):
        // it is shown again, anew.
        if (wasDown) {
            ShowWindow(box, SW_HIDE);
            ShowWindow(box, SW_SHOW);
        }
        front = box;
    }
    // With a box open the box goes to the front, since its owner takes no input until the box is
    // closed.
    SetForegroundWindow(front);
    BringWindowToTop(front);
}

void TFUdpChat::Popup1Popup()
{
    // A minimized window still counts as visible here, so Restore is listed only when the window
    // is hidden.
    const bool hidden = !IsWindowVisible(m_handle);
    const UINT restore = kTrayIds.CommandId(TMenuCommand::Restore);
    if (hidden && !m_restoreListed) {
        // Back where the table has it: just above the item after it.
        const std::size_t row = static_cast<std::size_t>(restore) - static_cast<std::size_t>(kTrayIds.First);
        // The new item goes before the one whose id is one higher, so Restore needs another item
        // right after it in the table.
        InsertMenuW(Popup1, static_cast<UINT>(kTrayIds.Id(row + 1)), MF_BYCOMMAND | MF_STRING, restore,
                    Wide(MenuText(kTrayMenu[row])).c_str());
        // The bold default belonged to the item that was removed, so it is set again on the new
        // one.
        SetMenuDefaultItem(Popup1, restore, FALSE);
        m_restoreListed = true;
    } else if (!hidden && m_restoreListed) {
        RemoveMenu(Popup1, restore, MF_BYCOMMAND);
        m_restoreListed = false;
    }
}

void TFUdpChat::mnuExitClick()
{
    // Takes the same way as the window's close button, so FormClose runs before the window is
    // destroyed.
    SendMessageW(m_handle, WM_CLOSE, 0, 0);
}

void TFUdpChat::FormClose(bool showFailures)
{
    // Closing can be asked for more than once, for instance again from the message loop of the box
    // below. The flag is set before any of the work, so only the first request does it.
    if (m_closed || !m_core)
        return;
    m_closed = true;
    KeepPlace();
    const std::optional<TMessageBox> box = ClosingBox(m_core->Close());
    if (box && showFailures)
        ShowBox(*box);
}

void TFUdpChat::mnuCopyMessagesClick()
{
    const std::wstring text = Memo1.Text();
    if (!OpenClipboard(m_handle))
        return;
    EmptyClipboard();
    // The clipboard's text format needs the terminating null, hence one character more than the
    // text has.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        // On success the memory belongs to the system and must not be freed; only a refused block
        // is still ours.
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
    std::vector<std::wstring> lookedFor;
    const std::wstring manual = FindManual(lookedFor);
    if (manual.empty()) {
        std::vector<std::string> paths;
        for (const std::wstring &path : lookedFor)
            paths.push_back(BytesFromWide(path));
        ShowBox(ManualMissingBox(paths));
    } else {
        OpenWithShell(m_handle, manual);
    }
}

void TFUdpChat::mnuAboutClick()
{
    ShowBox(AboutBox(ReadOwnFileVersion()));
}

} // namespace corvella::win32
