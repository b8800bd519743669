#include "qt/MevMemo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <ostream>
#include <string>

namespace corvella::qt {
namespace {

// The condition is tested before any events are processed, so one that already holds returns at
// once. After about three seconds without success the result is false, which callers assert on.
bool ProcessUntil(const std::function<bool()> &condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 3000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct TCaretCase
{
    const char *name;
    bool readOnly;
    bool hideCaret;
};

void PrintTo(const TCaretCase &row, std::ostream *out)
{
    *out << row.name;
}

// A memo and a line edit in one active window, so that focus really moves.
class MevMemoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window owns the layout and both controls and deletes them with itself; the raw
        // pointers are only for access.
        auto *layout = new QVBoxLayout(&window);
        memo = new TMevMemo(&window);
        other = new QLineEdit(&window);
        layout->addWidget(memo);
        layout->addWidget(other);
        memo->setPlainText(QStringLiteral("first line\nsecond line"));
        window.resize(320, 240);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(ProcessUntil([this] { return window.isActiveWindow(); }));
        // Activation focuses the memo; each test starts with it unfocused.
        Focus(other);
    }

    void Focus(QWidget *widget)
    {
        // A failed assertion leaves only this function: the calling test is marked as failed but
        // runs on.
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(ProcessUntil([widget] { return widget->hasFocus(); }));
    }

    QImage Picture() const
    {
        return memo->viewport()->grab().toImage();
    }

    // Whether a focused memo shows more than the same memo without focus: the caret.
    bool CaretDrawn()
    {
        // The unfocused picture has to be taken first as the reference. The memo is left with the
        // focus, so a second call makes the focus leave and return.
        Focus(other);
        const QImage unfocused = Picture();
        Focus(memo);
        return Picture() != unfocused;
    }

    QWidget window;
    TMevMemo *memo = nullptr;
    QLineEdit *other = nullptr;
};

TEST_F(MevMemoTest, HidesTheCaretByDefault)
{
    EXPECT_TRUE(TMevMemo().HideCaret());
    EXPECT_TRUE(memo->property("HideCaret").toBool());
}

class MevMemoCaretTest : public MevMemoTest, public ::testing::WithParamInterface<TCaretCase>
{
};

TEST_P(MevMemoCaretTest, CaretShowsOnlyWithoutHideCaretEveryTimeFocusReturns)
{
    if (GetParam().readOnly) {
        memo->setReadOnly(true);
        // Set after setReadOnly(), which replaces the interaction flags. Selecting by keyboard is
        // what gives a read-only memo a caret at all.
        memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    memo->SetHideCaret(GetParam().hideCaret);
    const bool shown = !GetParam().hideCaret;

    EXPECT_EQ(CaretDrawn(), shown) << "first focus";
    EXPECT_EQ(CaretDrawn(), shown) << "focus left and came back";

    // A new document brings a layout with a visible caret; the next focus
    // hides it again.
    Focus(other);
    auto *document = new QTextDocument(memo);
    // A plain text edit accepts only a document with this kind of layout, so it is installed
    // before setDocument().
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setPlainText(QStringLiteral("another text"));
    memo->setDocument(document);
    EXPECT_EQ(CaretDrawn(), shown) << "focus came back to a new document";

    // Hiding only stops the drawing: the keyboard still moves and selects.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
    QApplication::sendEvent(memo, &press);
    EXPECT_TRUE(memo->textCursor().hasSelection());
}

INSTANTIATE_TEST_SUITE_P(, MevMemoCaretTest,
                         ::testing::Values(TCaretCase{"EditableHidden", false, true},
                                           TCaretCase{"EditableShown", false, false},
                                           TCaretCase{"ReadOnlySelectableHidden", true, true},
                                           TCaretCase{"ReadOnlySelectableShown", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MevMemoTest, ChangingHideCaretWhileFocusedTakesEffectAtOnce)
{
    memo->SetHideCaret(false);
    Focus(other);
    const QImage unfocused = Picture();
    Focus(memo);
    ASSERT_NE(Picture(), unfocused);

    // The focus stays in the memo from here on, so the changes in the picture come from
    // SetHideCaret() alone, not from a focus event.
    memo->SetHideCaret(true);
    EXPECT_EQ(Picture(), unfocused);
    memo->SetHideCaret(false);
    EXPECT_NE(Picture(), unfocused);
}

} // namespace
} // namespace corvella::qt

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without one Qt makes /tmp/runtime-<user>, a folder no test made.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    // A steady caret, so that a picture never catches it blinked off.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    return RUN_ALL_TESTS();
}
