#pragma once

#include "core/ArrivalSigns.h"
#include "core/ChatView.h"
#include "core/Presentation.h"
#include "win32/MevMemo.h"
#include "win32/TrayIcon.h"
#include "win32/WindowPost.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvella {
class ISettingsStore;
class ITickSource;
class IUdpEndpoint;
class TChatCore;
struct TSendResult;
} // namespace corvella

namespace corvella::win32 {

// Shows a modal message box and returns the button pressed (MessageBoxW).
using TMessageBoxFn = std::function<int(HWND owner, const std::wstring &text,
                                        const std::wstring &caption, UINT type)>;

// The system services the window runs on. Not owned; they outlive it.
struct TWin32Services
{
    IUdpEndpoint *Endpoint = nullptr;
    ITickSource *Tick = nullptr;
    ISettingsStore *Settings = nullptr;
    TMessageBoxFn MessageBox;   // empty: MessageBoxW; tests record the boxes instead
    // Whether a high-contrast scheme is on; empty: the system's setting
    // (SPI_GETHIGHCONTRAST, which wine never reports on).
    std::function<bool()> HighContrast;
    TTrayIcon::TShellCall NotifyIcon;   // empty: Shell_NotifyIconW; tests record the calls
};

// The one window, as a native Win32 window over the chat core: it shows
// what the core says and turns the user's actions into the core's calls.
class TFUdpChat final : public IChatView
{
public:
    TFUdpChat(HINSTANCE instance, const TWin32Services &services);
    ~TFUdpChat() override;
    TFUdpChat(const TFUdpChat &) = delete;
    TFUdpChat &operator=(const TFUdpChat &) = delete;

    // Builds the window and runs FormCreate. false: "Cannot open socket"
    // has been shown and the window is gone; the program ends with 1.
    bool Create(int showCommand);
    HWND Handle() const { return m_handle; }
    // For tests: the controls and the tray icon's menu.
    HWND Entry() const { return EdMessage; }
    HWND TargetList() const { return ListBox1; }
    HWND Log() const { return Memo1.Handle(); }
    HWND SendButton() const { return LbSend; }
    HWND LogLabel() const { return Label1; }
    HWND TargetsLabel() const { return Label2; }
    HMENU TrayMenu() const { return Popup1; }
    // The icon the tray shows now: the window's, or the one with the unread mark.
    HICON TrayIconShown() const { return m_unreadIcon != nullptr && m_signs.Unread() != 0 ? m_unreadIcon : m_smallIcon; }

    // IChatView
    void AppendLines(const std::vector<TShownLine> &lines) override;
    void InsertTarget(int row, const std::string &name, const std::string &address) override;
    void RemoveTarget(int row) override;
    void RestoreWindow() override;
    void Beep() override;
    void PreferenceChanged(TPreference preference, bool on) override;

    // Handlers.
    void LbSendClick();
    void EdMessageKeyDown(WPARAM key);
    void LbSendMouseEnter();
    void LbSendMouseLeave();
    void TrayIcon1DblClick();
    void Popup1Popup();
    void mnuExitClick();
    void mnuCopyMessagesClick();
    void mnuClearClick();
    void mnuManualClick();
    void mnuAboutClick();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK SendLabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleControlMessage(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleSendLabelMessage(UINT message, WPARAM wParam, LPARAM lParam);

    bool RegisterClasses();
    void BuildControls();
    void BuildMenus();
    HWND NewControl(const wchar_t *windowClass, DWORD style, int id);
    // Scales every design size, the fonts and the list's rows to dpi.
    void ApplyDpi(UINT dpi);
    void Layout();
    void Paint();
    // The design's colours, or the system's while a high-contrast scheme is on.
    void ApplyColours();
    // Tab and Shift+Tab: log, target list, entry, Send, and round again.
    void FocusNeighbour(HWND from);
    bool OnSplitter(POINT point) const;
    void DragSplitter(int x);
    void OnCommand(int id);   // WM_COMMAND: the menu item with this id
    void RunCommand(const TMenuEntry &entry);
    void OnTrayMessage(UINT mouseMessage);
    void ShowBox(const TMessageBox &box);
    void ShowSendResult(const TSendResult &result);
    void FormClose(bool showFailures);
    void PasteFiltered();
    // The entry's text, with the copy that EntryUpdated corrects against.
    void SetEntryText(const std::wstring &text);
    // EN_UPDATE: whatever way text entered the entry, what the typing rule
    // refuses goes out again.
    void EntryUpdated();
    void ApplyOnTop(bool on);
    // The control that had the focus last, the entry at first.
    void FocusLastControl();
    // The window is shown and has the foreground (or a box of its own has).
    bool ShownAndActive() const;
    // The user may be looking at the window now: what was unread is read.
    void SeenAgain();
    void ShowUnread(bool markChanges);
    // The unread count changed, the mark stays: the hint follows, at most
    // once every kHintDelayMs.
    void CountChanged();
    // At start: the place it had when it last closed, when that is on a screen.
    bool PlaceWindow();
    void KeepPlace();
    // A posted call's changes to the target list go in with its redraw off,
    // and one redraw after the call: a flood of hosts coming and going
    // would otherwise redraw the list, and its scroll bar, once per host.
    void ChangingTargets();
    void TargetsChanged();
    std::wstring EntryText() const;

    HINSTANCE m_instance;
    TWin32Services m_services;
    TWindowPost m_post;
    std::unique_ptr<TChatCore> m_core;
    UINT m_taskbarCreated = 0;
    bool m_closed = false;

    HWND m_handle = nullptr;
    HWND Label1 = nullptr;   // "Messages :", before the log
    TMevMemo Memo1;
    HWND Label2 = nullptr;   // "Targets :", before the list
    HWND ListBox1 = nullptr;
    HWND EdMessage = nullptr;
    HWND LbSend = nullptr;
    HWND m_lastFocus = nullptr;   // given back on activation
    bool m_minimized = false;     // since the last WM_SIZE
    std::wstring m_entryKept;     // the entry's text after its last change
    bool m_correctingEntry = false;
    WNDPROC m_entryProc = nullptr;
    WNDPROC m_listProc = nullptr;
    TTrayIcon TrayIcon1;

    // Geometry in client coordinates, kept by Layout for painting and the splitter.
    RECT m_panel2{};
    RECT m_splitter{};
    RECT m_shape1{};
    UINT m_dpi = 96;
    TDesignSizes m_sizes = kDesignSizes;   // at m_dpi
    int m_panel3Width = kDesignSizes.Panel3Width;
    bool m_splitting = false;
    int m_splitGrab = 0;
    bool m_sendHover = false;
    bool m_sendPressed = false;
    bool m_highContrast = false;

    HMENU Menu1 = nullptr;
    HMENU Popup1 = nullptr;
    bool m_restoreListed = true;
    bool m_targetsBatched = false;

    HFONT m_font = nullptr;       // Tahoma 8 pt
    HFONT m_sendFont = nullptr;   // bold MS Sans Serif 8 pt
    HBRUSH m_skyBlue = nullptr;
    HBRUSH m_lightGray = nullptr;
    HBRUSH m_gray = nullptr;
    // What the client area, the boxes and the Send face are painted with
    // now: the design's brushes above, or the system's.
    HBRUSH m_windowBrush = nullptr;
    HBRUSH m_boxBrush = nullptr;
    HBRUSH m_faceBrush = nullptr;
    HICON m_icon = nullptr;
    HICON m_smallIcon = nullptr;
    HICON m_unreadIcon = nullptr;   // made at the first unread line
    TArrivalSigns m_signs;
    bool m_hintPending = false;      // the hint's count follows shortly
    std::uint32_t m_hintShown = 0;   // tick of the hint's last change
    std::wstring m_caption;
};

} // namespace corvella::win32
