/*
 * Checks that an entry line ends up holding only characters that can be sent, however the text
 * arrives. One group calls the filter's validate() directly with a text and a cursor and compares
 * both afterwards. The other installs the filter on a real QLineEdit and feeds it keys, pastes,
 * drops, input method commits and setText(). Characters with an ASCII form are replaced by it and
 * refused ones vanish. The line edit tests also check the cursor, the selection, the undo history
 * and the length limit, since replacing text can upset each of these.
 */
#include "qt/EntryFilter.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include "tests/qt/Printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <string>

namespace corvella::qt {
namespace {

// States the sendable range apart from the filter's own Accepts(): codes 0 to 126 without LF, CR
// and ESC. It is looser than the filter, since a tab passes here, and it is true for an empty
// text.
bool AllSendable(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() <= 126 && c.unicode() != 10 && c.unicode() != 13 && c.unicode() != 27;
    });
}

struct ValidateCase
{
    const char *Name;
    QString Input;
    // Pos and OutputPos count UTF-16 units, so one emoji counts as two.
    int Pos;
    QString Output;
    int OutputPos;
};

void PrintTo(const ValidateCase &c, std::ostream *os)
{
    *os << c.Name;
}

class EntryFilterValidate : public ::testing::TestWithParam<ValidateCase>
{
};

TEST_P(EntryFilterValidate, RemovesRefusedCharsAndKeepsTheCursorOnItsChar)
{
    const ValidateCase &c = GetParam();
    const TEntryFilter filter;
    // validate() changes the text and cursor it is given, and the parameter is const, so it works
    // on copies.
    QString input = c.Input;
    int pos = c.Pos;
    // Acceptable even when something was removed: the filter mends the text and does not reject
    // the edit.
    EXPECT_EQ(filter.validate(input, pos), QValidator::Acceptable);
    EXPECT_EQ(input, c.Output);
    EXPECT_EQ(pos, c.OutputPos);
}

// The cursor moves by what changes before it. In RefusedBeforeCursor one character goes, so 3
// becomes 2. In AsciiForms ß gains one and € gains two, so 13 becomes 16. In SurrogatePair
// position 3 lies after both halves of the emoji and drops to 1. CursorPastEnd brings 99 back to
// the end of the result, 3.
INSTANTIATE_TEST_SUITE_P(
    Texts, EntryFilterValidate,
    ::testing::Values(
        ValidateCase{"Empty", u""_qs, 0, u""_qs, 0},
        ValidateCase{"NothingRefused", u"hello ~"_qs, 3, u"hello ~"_qs, 3},
        ValidateCase{"RefusedBeforeCursor", u"a\u4E2Db"_qs, 3, u"ab"_qs, 2},
        ValidateCase{"RefusedAfterCursor", u"a\u4E2Db"_qs, 1, u"ab"_qs, 1},
        ValidateCase{"RefusedAtCursor", u"a\u4E2Db"_qs, 2, u"ab"_qs, 1},
        ValidateCase{"AsciiForms", u"caf\u00E9 Gr\u00FC\u00DFe 5\u20AC"_qs, 13, u"cafe Grusse 5EUR"_qs, 16},
        ValidateCase{"FormBeforeCursor", u"a\u20ACb\u2013"_qs, 2, u"aEURb-"_qs, 4},
        ValidateCase{"FormAfterCursor", u"a\u00BDb"_qs, 1, u"a 1/2b"_qs, 1},
        ValidateCase{"LineBreaks", u"one\r\ntwo\n"_qs, 10, u"onetwo"_qs, 6},
        ValidateCase{"EscapeAndDelete", u"\u001Bx\u007F"_qs, 0, u"x"_qs, 0},
        ValidateCase{"OnlyRefused", u"\u2713\u00A4\n"_qs, 3, u""_qs, 0},
        ValidateCase{"SurrogatePair", u"a\U0001F600b"_qs, 3, u"ab"_qs, 1},
        ValidateCase{"ControlCharsRefused", u"a\tb\u0008\u0007\u0001\u001F"_qs, 7, u"ab"_qs, 2},
        ValidateCase{"CursorPastEnd", u"ab\u00E9"_qs, 99, u"abe"_qs, 3}),
    [](const auto &info) { return std::string(info.param.Name); });

class EntryFilterLineEdit : public ::testing::Test
{
protected:
    EntryFilterLineEdit()
    {
        TEntryFilter::Install(&edit);
        // The limit that the long paste and drop tests below count against.
        edit.setMaxLength(832);
        edit.show();
    }

    // The way a drag from another program ends: enter, then drop.
    void Drop(const QString &text, QPointF at)
    {
        // The events only point to this object, so it has to outlive both sendEvent() calls. These
        // are synchronous, so the stack is enough.
        QMimeData mime;
        mime.setText(text);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &enter);
        // A failing ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &drop);
        ASSERT_TRUE(drop.isAccepted());
    }

    QLineEdit edit;
};

TEST_F(EntryFilterLineEdit, TypedCharsAboveTildeAndLineBreaksDoNotEnter)
{
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    // Key_unknown with a text of its own: only the text can enter, as no key binding matches.
    QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QStringLiteral("\u4E2D"), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QStringLiteral("\u2713"), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QStringLiteral("\u007F"), Qt::NoModifier);
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Escape);
    QTest::keyClicks(&edit, QStringLiteral("c~"));
    EXPECT_EQ(edit.text(), QStringLiteral("abc~"));
    EXPECT_EQ(edit.cursorPosition(), 4);

    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QStringLiteral("abc")) << "editing keys still work";
}

TEST_F(EntryFilterLineEdit, InsertedTextIsFilteredAtTheCursor)
{
    QTest::keyClicks(&edit, QStringLiteral("hello"));
    edit.setCursorPosition(2);
    // Goes in at 2 as "XeYZ": é becomes e, while CR, LF, tab, bell and the Chinese character
    // vanish. The cursor ends at 2 + 4 = 6.
    edit.insert(QStringLiteral("X\u00E9Y\r\n\tZ\u0007\u4E2D"));
    EXPECT_EQ(edit.text(), QStringLiteral("heXeYZllo"));
    EXPECT_EQ(edit.cursorPosition(), 6);
    EXPECT_TRUE(edit.hasAcceptableInput());
}

TEST_F(EntryFilterLineEdit, ClipboardPasteIsFiltered)
{
    // Tab, bell, SOH and backspace too: the wire would carry them.
    QGuiApplication::clipboard()->setText(QStringLiteral("caf\u00E9\n\tb\u0007a\u0001r\u0008"));
    // Reads the text back, because a platform without a working clipboard would make the paste do
    // nothing.
    if (QGuiApplication::clipboard()->text().isEmpty())
        GTEST_SKIP() << "this platform has no clipboard";
    QTest::keyClicks(&edit, QStringLiteral(">"));
    edit.paste();
    EXPECT_EQ(edit.text(), QStringLiteral(">cafebar"));
}

TEST_F(EntryFilterLineEdit, DroppedTextIsFiltered)
{
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    // Aims at the right edge, so the text lands after "ab". Ä and ÿ go in as A and y, and the
    // control characters and the Chinese one are left out.
    Drop(QStringLiteral("\u00C4x\n\ty\u00FF\u0007\u4E2D"), QPointF(edit.width() - 2, edit.height() / 2));
    EXPECT_EQ(edit.text(), QStringLiteral("abAxyy"));
}

TEST_F(EntryFilterLineEdit, SetTextAndInputMethodTextAreFiltered)
{
    edit.setText(QStringLiteral("line one\r\nline \u00B2two"));
    // The line break is removed and no space takes its place, so "one" and "line" run together.
    EXPECT_EQ(edit.text(), QStringLiteral("line oneline 2two"));

    edit.clear();
    // An input method delivers finished text through this event with no key press, so it reaches
    // the entry by another way than typing.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("k\u00F6l\tn\u4E2D"));
    QApplication::sendEvent(&edit, &commit);
    EXPECT_EQ(edit.text(), QStringLiteral("koln"));
}

// A key that gives only refused characters (中 from an input method, ✓
// from a compose sequence) changes nothing: not the selection it would
// have replaced, not the cursor, not the undo history.
TEST_F(EntryFilterLineEdit, RefusedKeystrokeLeavesTextSelectionAndUndoAlone)
{
    const std::pair<const char *, std::function<void()>> strokes[] = {
        {"key", [this] {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u4E2D"));
             QApplication::sendEvent(&edit, &press);
         }},
        {"dead key", [this] {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u2713"));
             QApplication::sendEvent(&edit, &press);
         }},
        {"input method", [this] {
             QInputMethodEvent commit;
             // One character but two UTF-16 units, and neither half may get in.
             commit.setCommitString(QStringLiteral("\U0001F600"));
             QApplication::sendEvent(&edit, &commit);
         }},
    };
    for (const auto &[name, stroke] : strokes) {
        SCOPED_TRACE(name);
        edit.clear();
        QTest::keyClicks(&edit, QStringLiteral("hello world"));
        // Selects "world", with the cursor at its end, 11. An ordinary keystroke would replace
        // this selection.
        edit.setSelection(6, 5);

        stroke();

        EXPECT_EQ(edit.text(), QStringLiteral("hello world"));
        EXPECT_EQ(edit.selectedText(), QStringLiteral("world"));
        EXPECT_EQ(edit.selectionStart(), 6);
        EXPECT_EQ(edit.cursorPosition(), 11);
        // Ctrl+Z still undoes the typing that came before.
        ASSERT_TRUE(edit.isUndoAvailable());
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        // How much typing one undo takes back is up to QLineEdit, so only a shorter beginning of
        // the same text is required.
        EXPECT_LT(edit.text().size(), 11);
        EXPECT_TRUE(QStringLiteral("hello world").startsWith(edit.text())) << edit.text().toStdString();
    }
}

// A typed "é" goes in as "e" and "€" as "EUR", replacing the selection as
// the character would have, and each undoes as one step.
TEST_F(EntryFilterLineEdit, TypedCharsGoInAsTheirAsciiForms)
{
    const QString typed = QStringLiteral("caf\u00E9 Gr\u00FC\u00DFe 5\u20AC");
    // One event for each character, as typing would send them, so the cursor has to step past each
    // longer form before the next one arrives.
    for (const QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    EXPECT_EQ(edit.text(), QStringLiteral("cafe Grusse 5EUR"));
    EXPECT_EQ(edit.cursorPosition(), 16);

    // Selects "caf". The Œ replaces it as "OE", which puts the cursor at 2.
    edit.setSelection(0, 3);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u0152"));
    QApplication::sendEvent(&edit, &commit);
    EXPECT_EQ(edit.text(), QStringLiteral("OEe Grusse 5EUR"));
    EXPECT_EQ(edit.cursorPosition(), 2);

    ASSERT_TRUE(edit.isUndoAvailable());
    // A single undo must bring back all three replaced characters.
    edit.undo();
    EXPECT_EQ(edit.text(), QStringLiteral("cafe Grusse 5EUR")) << "the undo history is kept";
}

// Forms make a paste longer than its characters: the entry's limit cuts the
// paste, never the text after the cursor.
TEST_F(EntryFilterLineEdit, PasteOfFormsStaysWithinTheLimitAndKeepsTheTextAfterIt)
{
    QTest::keyClicks(&edit, QStringLiteral("typed12345"));
    edit.setCursorPosition(5);
    // 800 euro signs would need 2400 places, but ten are taken and 822 remain, which is 274 whole
    // EURs. The cursor ends at 5 + 822 = 827.
    edit.insert(QString(800, QChar(0x20AC)));
    const QString text = edit.text();
    EXPECT_EQ(text.size(), 832);
    EXPECT_TRUE(text.startsWith(QStringLiteral("typedEUREUR")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("12345"))) << text.right(20).toStdString();
    EXPECT_EQ(edit.cursorPosition(), 827);
}

TEST_F(EntryFilterLineEdit, LongPasteStaysWithinTheLimitAndKeepsWhatWasTyped)
{
    QString paste;
    // One character in seven is refused and the rest are plain letters.
    for (int i = 0; i < 900; ++i)
        paste += i % 7 == 3 ? QChar(0x4E00 + i % 20) : QChar(u'a' + i % 26);

    QTest::keyClicks(&edit, QStringLiteral("typed12345"));
    edit.setCursorPosition(5);
    edit.insert(paste);

    const QString text = edit.text();
    // Not an exact length: the paste is cut to the free room first and filtered afterwards. Of the
    // 822 characters that fit 117 are refused, so 705 enter and the text ends up 715 long.
    EXPECT_LE(text.size(), 832);
    EXPECT_TRUE(AllSendable(text));
    EXPECT_TRUE(text.startsWith(QStringLiteral("typed")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("12345")));
    // What entered is the pasted text's own characters, in order, refused ones left out.
    QString expected = paste.left(832 - 10);
    // Accepts() alone is enough here, since the paste holds no character that has an ASCII form.
    expected.removeIf([](QChar c) { return !TEntryFilter::Accepts(c); });
    EXPECT_EQ(text.mid(5, text.size() - 10), expected);
    EXPECT_EQ(edit.cursorPosition(), 5 + expected.size());
}

TEST_F(EntryFilterLineEdit, LongDropAndSetTextStayWithinTheLimit)
{
    QString longText;
    // Every fifth character is a euro sign, so the filtered text would be 180 × 3 + 720 = 1260
    // long, well over the limit.
    for (int i = 0; i < 900; ++i)
        longText += i % 5 == 0 ? QChar(0x20AC) : QChar(u'0' + i % 10);

    edit.setText(longText);
    EXPECT_LE(edit.text().size(), 832);
    EXPECT_TRUE(AllSendable(edit.text()));

    edit.clear();
    Drop(longText, QPointF(2, edit.height() / 2));
    // AllSendable() and the limit both hold for an empty text, so a drop that did nothing would
    // pass without this.
    EXPECT_FALSE(edit.text().isEmpty());
    EXPECT_LE(edit.text().size(), 832);
    EXPECT_TRUE(AllSendable(edit.text()));
}

} // namespace
} // namespace corvella::qt
