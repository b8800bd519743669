/*
 * Keeps a bounded log in a read-only EDIT whose window procedure is replaced by Proc, which passes
 * messages to Handle and from there on to the EDIT's own procedure. AppendLines adds text at the
 * end and cuts the oldest lines by character position, computed from m_lineLengths and m_length
 * rather than asked of the control. Those two must therefore match the control's text: a change to
 * the text has to go through AppendLines or Clear, which update both.
 */
#include "win32/MevMemo.h"

#include "win32/Accessible.h"

#include <algorithm>
#include <utility>

namespace corvella::win32 {

namespace {

constexpr std::size_t kSeparator = 2;   // "\r\n"
// Without a raised limit a multi-line EDIT refuses text past 32 767 characters.
constexpr WPARAM kTextLimit = 0x7FFFFFFE;

} // namespace

HWND TMevMemo::Create(HWND parent, int id, DWORD style, DWORD exStyle)
{
    m_handle = CreateWindowExW(exStyle, L"EDIT", L"",
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY
                                   | ES_AUTOVSCROLL | style,
                               0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)),
                               nullptr);
    if (m_handle == nullptr)
        return nullptr;
    SendMessageW(m_handle, EM_SETLIMITTEXT, kTextLimit, 0);
    // The pointer goes in before the procedure is replaced, because Proc uses it without a null
    // test from the first message on.
    SetWindowLongPtrW(m_handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TMevMemo::Proc)));
    return m_handle;
}

void TMevMemo::SetHideCaret(bool value)
{
    m_hideCaret = value;
    // The caret belongs to the control only while it has the focus; otherwise the new value takes
    // effect at the next WM_SETFOCUS.
    if (m_handle == nullptr || GetFocus() != m_handle)
        return;
    if (value)
        ::HideCaret(m_handle);
    else
        ShowCaret(m_handle);
}

void TMevMemo::SetOnKeyDown(std::function<void(WPARAM key)> handler)
{
    m_onKeyDown = std::move(handler);
}

LRESULT CALLBACK TMevMemo::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *memo = reinterpret_cast<TMevMemo *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return memo->Handle(message, wParam, lParam);
}

LRESULT TMevMemo::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETFOCUS: {
        // The EDIT makes its caret while it handles this message, so hiding it has to come
        // afterwards.
        const LRESULT result = CallWindowProcW(m_original, m_handle, message, wParam, lParam);
        if (m_hideCaret)
            ::HideCaret(m_handle);
        return result;
    }
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            return TRUE;
        }
        break;
    case WM_KEYDOWN:
        if (m_onKeyDown)
            m_onKeyDown(wParam);   // examined, never consumed
        break;
    case WM_GETOBJECT:
        if (!m_accessibleName.empty()) {
            bool handled = false;
            const LRESULT result = AnswerGetObject(m_handle, wParam, lParam, {m_accessibleName, 0, {}}, handled);
            if (handled)
                return result;
        }
        break;
    default:
        break;
    }
    return CallWindowProcW(m_original, m_handle, message, wParam, lParam);
}

bool TMevMemo::AtEnd() const
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    // A log with no scroll information counts as being at its end, so it starts to follow new
    // lines once it outgrows the view.
    if (!GetScrollInfo(m_handle, SB_VERT, &info) || info.nPage == 0)
        return true;
    // nMax is the last row itself, not one past it: with nMax 99 and nPage 20, position 80 gives
    // 100 and is the end, position 79 gives 99 and is not.
    return info.nPos + static_cast<int>(info.nPage) > info.nMax;
}

void TMevMemo::AppendLines(const std::vector<std::wstring> &lines)
{
    if (lines.empty() || m_handle == nullptr)
        return;
    std::wstring text;
    // Asks for lines, not characters: a log that holds one empty line has length 0 but still needs
    // a separator before the next.
    bool first = m_lineLengths.empty();
    for (const std::wstring &line : lines) {
        if (!first)
            text += L"\r\n";
        first = false;
        text += line;
    }
    const bool followEnd = AtEnd();
    const int firstVisible = static_cast<int>(SendMessageW(m_handle, EM_GETFIRSTVISIBLELINE, 0, 0));
    DWORD selStart = 0;
    DWORD selEnd = 0;
    SendMessageW(m_handle, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
                 reinterpret_cast<LPARAM>(&selEnd));

    SendMessageW(m_handle, WM_SETREDRAW, FALSE, 0);
    // Both ends at m_length make an empty selection behind the last character, so EM_REPLACESEL
    // inserts there and replaces nothing.
    SendMessageW(m_handle, EM_SETSEL, m_length, m_length);
    SendMessageW(m_handle, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    m_length += text.size();
    for (const std::wstring &line : lines)
        m_lineLengths.push_back(line.size());

    std::size_t removed = 0;
    int removedRows = 0;
    if (m_lineLengths.size() > m_maxLines) {
        const std::size_t excess = m_lineLengths.size() - m_maxLines;
        for (std::size_t i = 0; i < excess; ++i) {
            // A dropped line takes its separator along, which presumes a bound of at least one
            // line, so that another follows. Lines of 5 and 3 characters remove 5 + 2 + 3 + 2 =
            // 12.
            removed += m_lineLengths.front() + kSeparator;
            m_lineLengths.pop_front();
        }
        // Asked before the cut, while the position still stands for the first kept line: its row
        // number is the count of wrapped rows about to go.
        removedRows = static_cast<int>(SendMessageW(m_handle, EM_LINEFROMCHAR, removed, 0));
        SendMessageW(m_handle, EM_SETSEL, 0, removed);
        SendMessageW(m_handle, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
        m_length -= removed;
    }

    // The user's selection stays on the same text, or shrinks with the lines that went.
    const auto shifted = [removed](DWORD position) {
        // With 12 characters removed, position 20 becomes 8 and position 5 becomes 0.
        return position > removed ? position - removed : 0;
    };
    SendMessageW(m_handle, EM_SETSEL, shifted(selStart), shifted(selEnd));
    const int target = followEnd ? static_cast<int>(SendMessageW(m_handle, EM_GETLINECOUNT, 0, 0))
                                 : std::max(0, firstVisible - removedRows);
    const int now = static_cast<int>(SendMessageW(m_handle, EM_GETFIRSTVISIBLELINE, 0, 0));
    // EM_LINESCROLL moves by a difference, so the row the edits above left on top is read first
    // and subtracted.
    SendMessageW(m_handle, EM_LINESCROLL, 0, target - now);
    SendMessageW(m_handle, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(m_handle, nullptr, TRUE);
}

std::wstring TMevMemo::Text() const
{
    // One place more for the terminating null, which the resize to the returned count drops again.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(m_handle)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(m_handle, text.data(), static_cast<int>(text.size()))));
    return text;
}

void TMevMemo::Clear()
{
    SetWindowTextW(m_handle, L"");
    m_lineLengths.clear();
    m_length = 0;
}

} // namespace corvella::win32
