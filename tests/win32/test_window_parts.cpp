// The window's parts that need no display, under wine: the entry's paste
// filter (the typing rule itself is the core's), the text conversions and
// the post function.

#include "win32/EntryFilter.h"
#include "win32/Text.h"
#include "win32/WindowPost.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvella::win32 {
namespace {

TEST(EntryFilter, PasteKeepsOnlyWhatCanBeTyped)
{
    // Line breaks, ESC and DEL go, and so do characters with no plain form, while the space and
    // the tilde stay.
    EXPECT_EQ(FilterEntryText(L"a\r\nb\u4e2d\u2713 c\x1b\x7f~"), L"ab c~");
    // Where wchar_t is 16 bits the emoji arrives as two surrogates, each filtered alone and each
    // dropped.
    EXPECT_EQ(FilterEntryText(L"\u00a4\U0001F600"), L"");
    // The core's table, as in the Linux window and corvella-cli.
    EXPECT_EQ(FilterEntryText(L"caf\u00e9 Gr\u00fc\u00dfe 5\u20ac"), L"cafe Grusse 5EUR");
    EXPECT_EQ(FilterEntryText(L"\u201cq\u201d \u2013 \u0141\u00f3d\u017a"), L"\"q\" - Lodz");
    EXPECT_EQ(FilterEntryText(L"plain text"), L"plain text");
}

TEST(Text, Latin1BothWaysAndBeyondIt)
{
    std::string all;
    // Code 0 is left out, so index k holds code k + 1; that is why index 0xE8 below is expected to
    // be 0xE9.
    for (int c = 1; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    const std::wstring wide = WideFromBytes(all);
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(wide[0xE8], L'\u00e9');
    EXPECT_EQ(BytesFromWide(wide), all);
    EXPECT_EQ(BytesFromWide(L"a\u20acb"), "a?b");
}

// A window whose procedure runs what is posted to it through the post in
// its user data.
LRESULT CALLBACK RunPosted(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The user data is null until Attach sets it, so the messages sent during window creation fall
    // through to DefWindowProcW.
    auto *post = reinterpret_cast<TWindowPost *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (post != nullptr && message == TWindowPost::kMessage) {
        post->Receive(lParam);
        return 0;
    }
    if (post != nullptr && message == WM_TIMER && post->OnTimer(wParam))
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

class PostTest : public testing::Test
{
protected:
    void SetUp() override
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = RunPosted;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"CorvellaPostTest";
        // The class stays registered for the whole process, so in a later test this call fails and
        // the existing class serves; the result that counts is the window's, asserted below.
        RegisterClassW(&windowClass);
        // A message-only window has a queue to post to and needs no display.
        m_window = CreateWindowExW(0, L"CorvellaPostTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override { DestroyWindow(m_window); }
    void Attach(TWindowPost &post)
    {
        post.Attach(m_window);
        // The window keeps a bare pointer, so a post must be alive whenever Pump dispatches to it.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&post));
    }
    static void Pump()
    {
        MSG message;
        // PeekMessageW returns false on an empty queue, so Pump ends instead of waiting.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }

    HWND m_window = nullptr;
};

TEST_F(PostTest, RunsInPostingOrderOnTheLoop)
{
    TWindowPost post;
    Attach(post);
    const TPostFn fn = post.Function();
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i)
        fn([&ran, i] { ran.push_back(i); });
    EXPECT_TRUE(ran.empty()) << "later, not now";
    Pump();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(PostTest, AThrowingCallEndsOnlyItself)
{
    TWindowPost post;
    Attach(post);
    const TPostFn fn = post.Function();
    int ran = 0;
    // Neither RunPosted nor Pump catches anything, so the exception has to be stopped within the
    // post.
    fn([] { throw std::runtime_error("in a posted call"); });
    fn([&ran] { ++ran; });
    Pump();
    EXPECT_EQ(ran, 1);
}

TEST_F(PostTest, AfterCloseNothingRunsAndWhatWasQueuedIsFreed)
{
    auto post = std::make_unique<TWindowPost>();
    Attach(*post);
    const TPostFn fn = post->Function();   // outlives the post, as a worker's copy may
    // Each live copy of a lambda below holds a share, so the use count shows whether a call was
    // freed.
    auto held = std::make_shared<int>(0);
    fn([held] { ++*held; });
    post->Close();
    fn([held] { ++*held; });
    // Cleared before the post is destroyed, so that a message still in the queue finds null and
    // not a dead pointer.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    post.reset();
    Pump();
    EXPECT_EQ(*held, 0);
    EXPECT_EQ(held.use_count(), 1) << "the queued call was freed";
}

} // namespace
} // namespace corvella::win32
