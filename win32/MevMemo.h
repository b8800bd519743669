#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvella::win32 {

// The message log: a read-only multi-line EDIT that hides its caret every
// time it gains the focus, and keeps at most the last kMaxLines lines.
class TMevMemo final
{
public:
    static constexpr std::size_t kMaxLines = 100000;

    // maxLines: the bound of the log (smaller in tests).
    explicit TMevMemo(std::size_t maxLines = kMaxLines) : m_maxLines(maxLines) {}
    TMevMemo(const TMevMemo &) = delete;
    TMevMemo &operator=(const TMevMemo &) = delete;

    // A child of parent; style adds to the EDIT's own (read-only,
    // multi-line, word wrap, vertical scroll bar).
    HWND Create(HWND parent, int id, DWORD style, DWORD exStyle);
    HWND Handle() const { return m_handle; }

    bool HideCaret() const { return m_hideCaret; }
    void SetHideCaret(bool value);

    // Examines every key pressed in the memo before the memo handles it.
    void SetOnKeyDown(std::function<void(WPARAM key)> handler);
    // What a screen reader calls the log (a read-only EDIT has no name of its own).
    void SetAccessibleName(std::wstring name) { m_accessibleName = std::move(name); }

    // Adds the lines at the end in one edit. Beyond the bound the oldest
    // whole lines go; the view follows the end if it was there, and
    // otherwise keeps showing the same text.
    void AppendLines(const std::vector<std::wstring> &lines);
    std::wstring Text() const;
    void Clear();
    std::size_t LineCount() const { return m_lineLengths.size(); }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool AtEnd() const;

    const std::size_t m_maxLines;
    HWND m_handle = nullptr;
    WNDPROC m_original = nullptr;
    bool m_hideCaret = true;
    std::function<void(WPARAM)> m_onKeyDown;
    std::wstring m_accessibleName;
    // Per line, its characters: the EDIT's own line numbers count wrapped
    // rows, not lines. Lines are separated by "\r\n"; the last has none.
    std::deque<std::size_t> m_lineLengths;
    std::size_t m_length = 0;
};

} // namespace corvella::win32
