// The message log in a real EDIT, under wine on a display (controls need
// one): its bound of whole lines, its view, and its text beyond the EDIT's
// default limit.

#include "win32/MevMemo.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvella::win32 {
namespace {

// A hidden top-level window holding one memo.
class MemoTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
        // A fatal failure here skips the test body but not TearDown, which therefore checks the
        // handle again.
        ASSERT_NE(m_parent, nullptr);
    }
    void TearDown() override
    {
        // DestroyWindow also destroys child windows, so the memo object goes first, while its
        // control still exists.
        m_memo.reset();
        if (m_parent != nullptr)
            DestroyWindow(m_parent);
    }
    // Replaces the fixture's memo with a new one of the given bound. The reference stays valid
    // until the next call or TearDown.
    TMevMemo &Memo(std::size_t maxLines)
    {
        m_memo = std::make_unique<TMevMemo>(maxLines);
        EXPECT_NE(m_memo->Create(m_parent, 1, WS_BORDER, 0), nullptr);
        // The view tests need a real height: fifty lines must not fit in 200 pixels.
        MoveWindow(m_memo->Handle(), 0, 0, 300, 200, FALSE);
        return *m_memo;
    }
    static std::vector<std::wstring> Numbered(int first, int count)
    {
        std::vector<std::wstring> lines;
        for (int i = first; i < first + count; ++i)
            lines.push_back(L"line " + std::to_wstring(i));
        return lines;
    }
    // Puts the separator between lines and none at the end, as the EDIT's text is expected. It
    // takes an empty text to mean the first line, so it relies on lines that aren't empty, as
    // Numbered makes them.
    static std::wstring Joined(const std::vector<std::wstring> &lines)
    {
        std::wstring text;
        for (const std::wstring &line : lines)
            text += (text.empty() ? L"" : L"\r\n") + line;
        return text;
    }

    HWND m_parent = nullptr;
    std::unique_ptr<TMevMemo> m_memo;
};

TEST_F(MemoTest, BelowTheBoundEveryLineStays)
{
    TMevMemo &memo = Memo(5);
    memo.AppendLines(Numbered(0, 2));
    // 2 + 3 lines reach the bound of 5 exactly, which must not drop anything yet.
    memo.AppendLines(Numbered(2, 3));
    EXPECT_EQ(memo.LineCount(), 5u);
    EXPECT_EQ(memo.Text(), Joined(Numbered(0, 5)));
}

TEST_F(MemoTest, AtTheBoundTheOldestLineGoes)
{
    TMevMemo &memo = Memo(5);
    memo.AppendLines(Numbered(0, 5));
    memo.AppendLines(Numbered(5, 1));
    EXPECT_EQ(memo.LineCount(), 5u);
    EXPECT_EQ(memo.Text(), Joined(Numbered(1, 5)));
}

TEST_F(MemoTest, ATurnAcrossTheBoundKeepsExactlyTheLastLinesInOrder)
{
    TMevMemo &memo = Memo(5);
    memo.AppendLines(Numbered(0, 3));
    memo.AppendLines(Numbered(3, 9));   // one edit, seven lines beyond the bound
    EXPECT_EQ(memo.Text(), Joined(Numbered(7, 5)));
    memo.AppendLines(Numbered(12, 20));   // a turn longer than the bound itself
    EXPECT_EQ(memo.Text(), Joined(Numbered(27, 5)));
}

TEST_F(MemoTest, LinesOfEveryLengthGoWhole)
{
    TMevMemo &memo = Memo(2);
    memo.AppendLines({L"", L"a rather longer line that wraps in a narrow memo, several times over", L"x"});
    EXPECT_EQ(memo.Text(), L"a rather longer line that wraps in a narrow memo, several times over\r\nx");
    // The long line must go in one piece, however many rows it takes. The new empty line shows
    // only as the separator after "x".
    memo.AppendLines({L""});
    EXPECT_EQ(memo.Text(), L"x\r\n");
}

TEST_F(MemoTest, HoldsFarMoreThanTheEditDefaultLimit)
{
    // An EDIT takes 32 767 characters unless its limit is raised.
    TMevMemo &memo = Memo(TMevMemo::kMaxLines);
    const std::wstring line(99, L'z');
    memo.AppendLines(std::vector<std::wstring>(1000, line));
    EXPECT_EQ(memo.LineCount(), 1000u);
    // 99 000 characters and 999 separators of two make 100 998, about three times the default
    // limit.
    EXPECT_EQ(memo.Text().size(), 1000u * 99 + 999 * 2);
}

TEST_F(MemoTest, TheRealBoundIsAHundredThousandLines)
{
    TMevMemo &memo = Memo(TMevMemo::kMaxLines);
    // The loop and the expected texts below use this number literally, so another bound stops the
    // test here.
    ASSERT_EQ(TMevMemo::kMaxLines, 100000u);
    for (int first = 0; first < 100000; first += 2000)
        memo.AppendLines(Numbered(first, 2000));
    EXPECT_EQ(memo.LineCount(), 100000u);
    memo.AppendLines(Numbered(100000, 3));
    EXPECT_EQ(memo.LineCount(), 100000u);
    const std::wstring text = memo.Text();
    EXPECT_EQ(text.substr(0, 10), L"line 3\r\nli");
    EXPECT_EQ(text.substr(text.size() - 11), L"line 100002");
}

TEST_F(MemoTest, ClearEmptiesTheLogAndItsCount)
{
    TMevMemo &memo = Memo(3);
    memo.AppendLines(Numbered(0, 3));
    memo.Clear();
    EXPECT_EQ(memo.Text(), L"");
    memo.AppendLines(Numbered(3, 4));
    EXPECT_EQ(memo.Text(), Joined(Numbered(4, 3)));
}

TEST_F(MemoTest, AViewScrolledUpStaysOnItsText)
{
    TMevMemo &memo = Memo(50);
    memo.AppendLines(Numbered(0, 50));
    SendMessageW(memo.Handle(), EM_LINESCROLL, 0, -1000);
    SendMessageW(memo.Handle(), EM_LINESCROLL, 0, 20);   // line 20 at the top
    ASSERT_EQ(SendMessageW(memo.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), 20);
    memo.AppendLines(Numbered(50, 5));   // lines 0..4 go
    EXPECT_EQ(SendMessageW(memo.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), 15);
}

TEST_F(MemoTest, AViewAtTheEndFollowsIt)
{
    TMevMemo &memo = Memo(50);
    memo.AppendLines(Numbered(0, 50));
    const LRESULT atEnd = SendMessageW(memo.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0);
    ASSERT_GT(atEnd, 0);
    memo.AppendLines(Numbered(50, 5));
    // Five lines came and five went, so the last page starts at the same index although its text
    // is newer.
    EXPECT_EQ(SendMessageW(memo.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), atEnd);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(memo.Handle(), SB_VERT, &info));
    EXPECT_GE(info.nPos + static_cast<int>(info.nPage), info.nMax);
}

} // namespace
} // namespace corvella::win32
