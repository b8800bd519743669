// Composing and sending: the one-second rule, trimming and recall, the
// target list, numbering, refused sends, the size bound of a frame, the keys
// and clicks that send, what may enter the entry, and the Send label's look.

#include "WindowFixture.h"

#include "components/KelTimer.h"
#include "core/Presentation.h"
#include "qt/MevMemo.h"
#include "wire/Frame.h"

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <limits>
#include <optional>
#include <ostream>
#include <vector>

namespace corvella::testing {
namespace {

using ::testing::IsEmpty;

// GoogleTest builds the test's full name from this, so a case name must be unique in its suite and
// consist of letters and digits.
std::string CaseName(const char *name)
{
    return name;
}

// Peers whose long names let a full entry overflow the receive buffer.
const QStringList kLongPeers = [] {
    // Each name is 63 characters long, so with its blank it takes 64 in a frame, and the five
    // together take 320.
    QStringList names;
    for (char c = 'A'; c <= 'E'; ++c)
        names << QStringLiteral("PEER") + QChar::fromLatin1(c) + QString(58, QChar('n'));
    return names;
}();

// A window on ALPHA, shown and active, with BRAVO and CHARLIE listed and
// "- Public -" selected. The timer's own worker is kept from ticking.
class TSending : public TWindowBeforeStart
{
protected:
    // CHARLIE is announced before BRAVO on purpose: the target tests can then tell list order from
    // order of arrival. ClearSent comes last, so that tests which expect nothing sent are not
    // misled by traffic from the start.
    void SetUp() override
    {
        Endpoint.HostName = "ALPHA";
        StartWindow();
        Timer()->SetInterval(std::numeric_limits<std::uint32_t>::max());
        DeliverFrame("Quelmarid|S|CHARLIE", "10.0.0.3");
        DeliverFrame("Quelmarid|S|BRAVO", "10.0.0.2");
        ShowWindow();
        Window->activateWindow();
        m_active = QTest::qWaitForWindowActive(Window.get());
        Endpoint.ClearSent();
    }

    QLabel *Send() const { return Find<QLabel>(QStringLiteral("LbSend")); }

    // Returns null when the name is not listed; callers have to check.
    QListWidgetItem *Item(const QString &name) const
    {
        const auto found = Targets()->findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }

    // The user's clicks: a plain click on the first name, Ctrl-clicks on the rest.
    void ClickTargets(const QStringList &names) const
    {
        // The plain click replaces the selection, which also drops the "- Public -" that SetUp
        // leaves selected. A Ctrl-click toggles, so a name given twice would end up unselected.
        // The clicks go to the viewport, since visualItemRect gives its coordinates.
        for (int i = 0; i < names.size(); ++i) {
            QListWidgetItem *item = Item(names[i]);
            ASSERT_NE(item, nullptr) << names[i].toStdString();
            QTest::mouseClick(Targets()->viewport(), Qt::LeftButton,
                              i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                              Targets()->visualItemRect(item).center());
        }
    }

    // The chat frames broadcast since SetUp, split into their fields.
    std::vector<TFrameFields> ChatFrames() const
    {
        // Other kinds of frame, such as presence, are left out. In the fields, index 2 is the
        // number, 3 the sender, 4 the targets and 5 the text.
        std::vector<TFrameFields> frames;
        for (const std::string &frame : Broadcasts())
            if (frame.rfind("Quelmarid|M|", 0) == 0)
                frames.push_back(SplitFrame(frame));
        return frames;
    }

    // Calls the handler directly and replaces the whole entry, so the test depends on neither
    // focus nor mouse delivery.
    void SendNow(const QString &text)
    {
        Entry()->setText(text);
        Window->LbSendClick();
    }

    // The focus as far as the platform shows it: the focus widget of the
    // active window, else the widget the window will give the focus to.
    QWidget *Focus() const
    {
        return m_active ? QApplication::focusWidget() : Window->focusWidget();
    }

    // The peers share one address; their names alone tell them apart. What was sent before or
    // during this is forgotten, so call it before the send under test.
    void ListLongPeers()
    {
        for (const QString &name : kLongPeers)
            DeliverFrame("Quelmarid|S|" + name.toStdString(), "10.0.1.1");
        Endpoint.ClearSent();
    }

    // The entry text that makes the next chat frame exactly frameChars long
    // when it goes to every long-named peer.
    QString TextForFrameOf(std::size_t frameChars) const
    {
        // Rebuilds everything ahead of the text. With message number 0 and sender ALPHA that is 21
        // characters, 320 for the names and a closing bar: 342. A frame of 1170 therefore leaves
        // 828 for the text. The number is read from the window, so call this right before the send
        // it is meant for.
        std::string head = "Quelmarid|M|" + std::to_string(Window->MessageCounter()) + "|" +
                           Endpoint.HostName + "| ";
        for (const QString &name : kLongPeers)
            head += name.toStdString() + " ";
        head += "|";
        // Checked before the subtraction, which is unsigned and would wrap to a huge length.
        EXPECT_LT(head.size(), frameChars);
        const std::size_t length = frameChars - head.size();
        // 832 is the most the entry holds; a longer text would be cut there and the frame would
        // come out too short.
        EXPECT_LE(length, 832u);
        return QString(static_cast<qsizetype>(length), QChar('m'));
    }

    // Expects exactly one box since the start of the test, so it cannot be used after a second
    // refusal.
    void ExpectBox(const QString &text, TMessageIcon icon) const
    {
        ASSERT_EQ(Dialogs.Boxes.size(), 1u);
        const TFakeDialogs::TBox &box = Dialogs.Boxes[0];
        EXPECT_EQ(box.Text, text);
        EXPECT_EQ(box.Caption, "Send Failed");
        EXPECT_EQ(box.Icon, icon);
        EXPECT_EQ(box.Owner, Window.get());
    }

private:
    bool m_active = false;
};

// --- The one-second rule

struct TSpacingCase
{
    const char *Name;
    std::uint32_t FirstTick;
    std::uint32_t Gap;
    bool Refused;
};

void PrintTo(const TSpacingCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TSendSpacing : public TSending, public ::testing::WithParamInterface<TSpacingCase>
{
};

// The first line must go out whatever the clock shows. A refused second line stays in the entry
// and leaves the counter at 1, so the user can simply send again.
TEST_P(TSendSpacing, AllowsOneLinePerSecond)
{
    const TSpacingCase &c = GetParam();
    Tick.Ticks = c.FirstTick;
    SendNow("first");
    ASSERT_EQ(ChatFrames().size(), 1u);

    AdvanceTick(c.Gap);
    SendNow("second");
    if (c.Refused) {
        ExpectBox("Please wait for a second before sending another message.",
                  TMessageIcon::Warning);
        EXPECT_EQ(Entry()->text(), "second");
        EXPECT_EQ(ChatFrames().size(), 1u);
        EXPECT_EQ(Window->MessageCounter(), 1u);
    } else {
        EXPECT_THAT(Dialogs.Boxes, IsEmpty());
        ASSERT_EQ(ChatFrames().size(), 2u);
        EXPECT_EQ(ChatFrames()[1][5], "second");
        EXPECT_EQ(Entry()->text(), "");
    }
}

// The wrap cases start 512 ticks before the wrap, so the second attempt comes at tick 487 or 488.
// Comparing the two ticks directly would take it for an earlier time; only their unsigned
// difference gives 999 or 1000.
INSTANTIATE_TEST_SUITE_P(
    Window, TSendSpacing,
    ::testing::Values(TSpacingCase{"After999msRefused", 100000, 999, true},
                      TSpacingCase{"After1000msSent", 100000, 1000, false},
                      TSpacingCase{"AcrossWrapAfter999msRefused", 0xFFFFFE00u, 999, true},
                      TSpacingCase{"AcrossWrapAfter1000msSent", 0xFFFFFE00u, 1000, false}),
    [](const auto &info) { return CaseName(info.param.Name); });

// --- Trimming, recall and clearing

struct TTrimCase
{
    const char *Name;
    QString Typed;
    std::optional<std::string> Sent;   // nullopt: nothing goes out
    std::optional<QString> Held = {};  // what the entry holds of Typed, when not all of it
};

void PrintTo(const TTrimCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TSendTrim : public TSending, public ::testing::WithParamInterface<TTrimCase>
{
};

TEST_P(TSendTrim, SendsTheTrimmedTextAndRecallsItAsTyped)
{
    const TTrimCase &c = GetParam();
    SendNow(c.Typed);
    EXPECT_THAT(Dialogs.Boxes, IsEmpty());
    if (!c.Sent) {
        EXPECT_THAT(Endpoint.Sent(), IsEmpty());
        EXPECT_EQ(Window->MessageCounter(), 0u);
        return;
    }
    ASSERT_EQ(ChatFrames().size(), 1u);
    EXPECT_EQ(ChatFrames()[0][5], *c.Sent);
    EXPECT_EQ(Entry()->text(), "");

    Window->EdMessageKeyDown(Qt::Key_Up);
    EXPECT_EQ(Entry()->text(), c.Held.value_or(c.Typed));
}

INSTANTIATE_TEST_SUITE_P(
    Window, TSendTrim,
    ::testing::Values(TTrimCase{"Spaces", "  hello  ", "hello"},
                      // The typing rule keeps control characters out of the entry, inside too.
                      TTrimCase{"ControlCharacters", QString("\t\x01hi\a there\x1f"), "hi there", "hi there"},
                      TTrimCase{"InnerSpacesKept", " a  b ", "a  b"},
                      TTrimCase{"AllBlankIgnored", "  \t ", std::nullopt}),
    [](const auto &info) { return CaseName(info.param.Name); });

// The keys are tried in the target list, in the entry and by calling the handler. In a list, Up
// would normally move the current row, so the window has to catch it first. Recalling does not use
// the line up: after Escape, Up brings it back again.
TEST_F(TSending, UpRecallsAndEscapeClearsFromEveryKeySource)
{
    SendNow("  hello  ");
    ASSERT_EQ(ChatFrames().size(), 1u);

    QTest::keyClick(Targets(), Qt::Key_Up);
    EXPECT_EQ(Entry()->text(), "  hello  ");
    QTest::keyClick(Entry(), Qt::Key_Escape);
    EXPECT_EQ(Entry()->text(), "");

    QTest::keyClick(Entry(), Qt::Key_Up);
    EXPECT_EQ(Entry()->text(), "  hello  ");
    QTest::keyClick(Targets(), Qt::Key_Escape);
    EXPECT_EQ(Entry()->text(), "");

    Entry()->setText("draft");
    Window->EdMessageKeyDown(Qt::Key_Escape);
    EXPECT_EQ(Entry()->text(), "");
}

TEST_F(TSending, OwnLineIsShownOnlyWhenItsBroadcastComesBack)
{
    SendNow("hello");
    ASSERT_EQ(Endpoint.Sent().size(), 1u);
    EXPECT_THAT(MemoLines(), IsEmpty());

    // The very bytes that were sent are fed back as if received from the machine's own address.
    // Showing the line at sending time as well would make it appear twice.
    Endpoint.Deliver(Endpoint.Sent()[0].Bytes, "10.0.0.1");
    EXPECT_EQ(MemoLines(), QStringList{"ALPHA: hello"});
}

// --- Targets

struct TTargetsCase
{
    const char *Name;
    QStringList Clicks;   // in click order
    std::string Targets;
};

void PrintTo(const TTargetsCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TSendTargets : public TSending, public ::testing::WithParamInterface<TTargetsCase>
{
};

TEST_P(TSendTargets, BuildsTheTargetListInListOrder)
{
    // A third, lower-case name, so that the order can be seen to ignore case: by character code
    // "delta" would also come last, but the click order puts it first.
    DeliverFrame("Quelmarid|S|delta", "10.0.0.4");
    ClickTargets(GetParam().Clicks);
    SendNow("hi");
    ASSERT_EQ(ChatFrames().size(), 1u);
    // Has to be a copy: ChatFrames returns a temporary vector, and a reference into it would
    // dangle after this line.
    const TFrameFields f = ChatFrames()[0];
    EXPECT_EQ(f[0], "Quelmarid");
    EXPECT_EQ(f[1], "M");
    EXPECT_EQ(f[2], "0");
    EXPECT_EQ(f[3], "ALPHA");
    EXPECT_EQ(f[4], GetParam().Targets);
    EXPECT_EQ(f[5], "hi");
}

// "- Public -" overrides selected hosts whichever was clicked first. Named hosts are written with
// a blank before the first and after each, in list order and not in click order.
INSTANTIATE_TEST_SUITE_P(
    Window, TSendTargets,
    ::testing::Values(
        TTargetsCase{"PublicOnly", {"- Public -"}, ""},
        TTargetsCase{"PublicWinsOverHosts", {"- Public -", "BRAVO"}, ""},
        TTargetsCase{"PublicClickedLastStillWins", {"CHARLIE", "- Public -"}, ""},
        TTargetsCase{"OneHost", {"BRAVO"}, " BRAVO "},
        TTargetsCase{"TwoHostsInListOrder", {"CHARLIE", "BRAVO"}, " BRAVO CHARLIE "},
        TTargetsCase{"CaseInsensitiveOrder", {"delta", "CHARLIE", "BRAVO"},
                     " BRAVO CHARLIE delta "}),
    [](const auto &info) { return CaseName(info.param.Name); });

// The entry gets the focus first, so that its move to the list can be seen. The typed text must
// stay for the next try.
TEST_F(TSending, NothingSelectedIsRefusedAndTheListGetsTheFocus)
{
    Targets()->clearSelection();
    Entry()->setFocus();
    SendNow("hi");

    ExpectBox("Please select the target...", TMessageIcon::Error);
    EXPECT_EQ(Focus(), Targets());
    EXPECT_EQ(Entry()->text(), "hi");
    EXPECT_THAT(Endpoint.Sent(), IsEmpty());
}

// --- Numbering, and sends that use no number

TEST_F(TSending, ConsecutiveSendsCarryZeroOneTwo)
{
    for (const char *text : {"a", "b", "c"}) {
        SendNow(text);
        // Without this the second and third lines would fall under the one-second rule.
        AdvanceTick(1000);
    }
    const auto frames = ChatFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0][2], "0");
    EXPECT_EQ(frames[1][2], "1");
    EXPECT_EQ(frames[2][2], "2");
    EXPECT_EQ(Window->MessageCounter(), 3u);
}

// The reasons for which a send can fail after the window has accepted text to send; Arrange brings
// one about and Mend takes it away again.
enum class TRefusal { TooSoon, NoTarget, TooLong, BroadcastFails };

struct TRefusedCase
{
    const char *Name;
    TRefusal Refusal;
    // The "Send Failed" box's text: empty for a text of the window's own;
    // nullopt when no box is asked for.
    std::optional<QString> BoxText;
};

void PrintTo(const TRefusedCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TRefusedSend : public TSending, public ::testing::WithParamInterface<TRefusedCase>
{
protected:
    // Makes the next send fail.
    void Arrange()
    {
        switch (GetParam().Refusal) {
        // The test has moved the clock 1000 past the first send, so one tick back leaves 999, just
        // too early. Mend adds that tick again.
        case TRefusal::TooSoon: Tick.Ticks -= 1; break;
        case TRefusal::NoTarget: Targets()->clearSelection(); break;
        case TRefusal::TooLong:
            SelectTargets(kLongPeers);
            // One character over the limit. This replaces the text the test has put in, which is
            // why the test reads the entry only after Arrange.
            Entry()->setText(TextForFrameOf(1171));
            break;
        case TRefusal::BroadcastFails: Endpoint.FailBroadcast = true; break;
        }
    }

    // Lets it go out.
    void Mend()
    {
        switch (GetParam().Refusal) {
        case TRefusal::TooSoon: AdvanceTick(1); break;
        case TRefusal::NoTarget:
        // Sending to everybody is enough to mend the long line: without the names its frame
        // shrinks by 321 characters, from 1171 to 850.
        case TRefusal::TooLong: SelectTargets({"- Public -"}); break;
        case TRefusal::BroadcastFails: Endpoint.FailBroadcast = false; break;
        }
    }
};

// A failed attempt must leave no trace: no frame, no number used, text untouched. The first send
// gives the one-second rule something to measure from and moves the number to 1, so a number
// wrongly used up shows.
TEST_P(TRefusedSend, UsesNoNumberAndKeepsTheText)
{
    ListLongPeers();
    SendNow("first");
    ASSERT_EQ(ChatFrames().size(), 1u);
    AdvanceTick(1000);

    Entry()->setText("second");
    Arrange();
    const QString text = Entry()->text();
    try {
        Window->LbSendClick();
    } catch (const std::exception &) {
        // a failed broadcast may reach the caller, as it reaches the toolkit
    }
    EXPECT_EQ(ChatFrames().size(), 1u);
    EXPECT_EQ(Window->MessageCounter(), 1u);
    EXPECT_EQ(Entry()->text(), text);
    // True when a box is expected at all; an empty text then asks only that the box says
    // something.
    if (const std::optional<QString> &boxText = GetParam().BoxText) {
        ASSERT_EQ(Dialogs.Boxes.size(), 1u);
        EXPECT_EQ(Dialogs.Boxes[0].Caption, "Send Failed");
        if (boxText->isEmpty())
            EXPECT_FALSE(Dialogs.Boxes[0].Text.trimmed().isEmpty());
        else
            EXPECT_EQ(Dialogs.Boxes[0].Text, *boxText);
    }

    // Mended, the same text goes out at once with the number that was not used.
    const std::size_t boxes = Dialogs.Boxes.size();
    // Except in the too-soon case the clock does not move here. The retry goes through only if the
    // failed attempt did not restart the one-second wait.
    Mend();
    Window->LbSendClick();
    EXPECT_EQ(Dialogs.Boxes.size(), boxes);
    ASSERT_EQ(ChatFrames().size(), 2u);
    EXPECT_EQ(ChatFrames()[1][2], "1");
    EXPECT_EQ(ChatFrames()[1][5], text.toStdString());
    EXPECT_EQ(Window->MessageCounter(), 2u);
}

// A failed broadcast has no expected box here, since the case accepts both a box and an exception
// from the handler.
INSTANTIATE_TEST_SUITE_P(
    Window, TRefusedSend,
    ::testing::Values(
        TRefusedCase{"TooSoon", TRefusal::TooSoon,
                     QStringLiteral("Please wait for a second before sending another message.")},
        TRefusedCase{"NoTarget", TRefusal::NoTarget, QStringLiteral("Please select the target...")},
        TRefusedCase{"TooLong", TRefusal::TooLong, QString()},
        TRefusedCase{"BroadcastFails", TRefusal::BroadcastFails, std::nullopt}),
    [](const auto &info) { return CaseName(info.param.Name); });

// --- The receive buffer bounds a line's frame

struct TFrameSizeCase
{
    const char *Name;
    std::size_t FrameChars;
    std::size_t PackedBytes;
    bool Sent;
};

void PrintTo(const TFrameSizeCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TSendFrameSize : public TSending, public ::testing::WithParamInterface<TFrameSizeCase>
{
};

// The limit applies to the packed bytes, and it is checked before anything goes out: a line too
// long uses no number and stays in the entry.
TEST_P(TSendFrameSize, LineGoesOutOnlyIfReceiversCanTakeIt)
{
    const TFrameSizeCase &c = GetParam();
    ListLongPeers();
    SelectTargets(kLongPeers);
    const QString text = TextForFrameOf(c.FrameChars);
    SendNow(text);

    if (!c.Sent) {
        EXPECT_THAT(Endpoint.Sent(), IsEmpty());
        ASSERT_EQ(Dialogs.Boxes.size(), 1u);
        EXPECT_EQ(Dialogs.Boxes[0].Caption, "Send Failed");
        EXPECT_EQ(Entry()->text(), text);
        EXPECT_EQ(Window->MessageCounter(), 0u);
        return;
    }
    EXPECT_THAT(Dialogs.Boxes, IsEmpty());
    ASSERT_EQ(Endpoint.Sent().size(), 1u);
    const std::string bytes = Endpoint.Sent()[0].Bytes;
    EXPECT_EQ(bytes.size(), c.PackedBytes);
    // Unpacking must give back the exact count. 1170 characters fill 8190 of 8192 bits, and the
    // two spare bits must not turn into another character.
    EXPECT_EQ(SeptetUnpack(bytes).size(), c.FrameChars);
    EXPECT_EQ(Entry()->text(), "");

    // Back through the sender's own socket, it is shown.
    Endpoint.Deliver(bytes, "10.0.0.1");
    // The "~" marks a line sent to named hosts; a line to everybody is shown without it. The
    // sender sees the line although it is not among the targets.
    EXPECT_EQ(MemoLines(), QStringList{"~ALPHA: " + text});
}

// At seven bits each, 1169 characters need 8183 bits, so 1023 bytes; 1170 need 8190, so 1024; 1171
// need 8197, so 1025, one more than fits.
INSTANTIATE_TEST_SUITE_P(Window, TSendFrameSize,
                         ::testing::Values(TFrameSizeCase{"Packs1023Bytes", 1169, 1023, true},
                                           TFrameSizeCase{"PacksExactly1024Bytes", 1170, 1024, true},
                                           TFrameSizeCase{"Packs1025Bytes", 1171, 1025, false}),
                         [](const auto &info) { return CaseName(info.param.Name); });

// --- The gestures that send

enum class TGesture { ClickOnSend, ReturnInEntry, KeypadEnterInEntry, ReturnInTargetList, ReturnInLog };

struct TGestureCase
{
    const char *Name;
    TGesture Gesture;
};

void PrintTo(const TGestureCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TSendGesture : public TSending, public ::testing::WithParamInterface<TGestureCase>
{
};

// However the line is sent, the focus must end in the entry, ready for the next one. The list and
// log cases move it away first, so that its return means something.
TEST_P(TSendGesture, SendsTheEntryAndFocusesIt)
{
    Entry()->setText("hello");
    switch (GetParam().Gesture) {
    case TGesture::ClickOnSend: QTest::mouseClick(Send(), Qt::LeftButton); break;
    case TGesture::ReturnInEntry: QTest::keyClick(Entry(), Qt::Key_Return); break;
    case TGesture::KeypadEnterInEntry: QTest::keyClick(Entry(), Qt::Key_Enter); break;
    case TGesture::ReturnInTargetList:
        Targets()->setFocus();
        QTest::keyClick(Targets(), Qt::Key_Return);
        break;
    case TGesture::ReturnInLog:
        Memo()->setFocus();
        QTest::keyClick(Memo(), Qt::Key_Return);
        break;
    }
    // Exactly one frame: a key handled by both the focused widget and the window would show here
    // or as a box.
    ASSERT_EQ(ChatFrames().size(), 1u);
    EXPECT_EQ(ChatFrames()[0][5], "hello");
    EXPECT_EQ(Entry()->text(), "");
    EXPECT_EQ(Focus(), Entry());
}

INSTANTIATE_TEST_SUITE_P(
    Window, TSendGesture,
    ::testing::Values(TGestureCase{"ClickOnSend", TGesture::ClickOnSend},
                      TGestureCase{"ReturnInEntry", TGesture::ReturnInEntry},
                      TGestureCase{"KeypadEnterInEntry", TGesture::KeypadEnterInEntry},
                      TGestureCase{"ReturnInTargetList", TGesture::ReturnInTargetList},
                      TGestureCase{"ReturnInLog", TGesture::ReturnInLog}),
    [](const auto &info) { return CaseName(info.param.Name); });

// --- What may enter the entry

enum class TEntryWay { Typed, Inserted, Pasted, Dropped };

// Result is the whole text of the entry afterwards, with the "ab" that was there before.
struct TEntryCase
{
    const char *Name;
    TEntryWay Way;
    QString Input;
    QString Result;   // after the entry already held "ab"
};

void PrintTo(const TEntryCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TEntryText : public TSending, public ::testing::WithParamInterface<TEntryCase>
{
};

// Each way into the entry has to filter, because text can arrive without a key press. Characters
// that are not allowed are dropped one by one and the rest is kept.
TEST_P(TEntryText, KeepsOutWhatTheWireCannotCarry)
{
    const TEntryCase &c = GetParam();
    QLineEdit *entry = Entry();
    entry->setText("ab");
    // Puts the cursor behind "ab" with nothing selected, so that the input is appended and
    // replaces nothing.
    entry->end(false);
    switch (c.Way) {
    case TEntryWay::Typed:
        // One key event per character: QTest's own key mapping knows ASCII only.
        for (const QChar ch : c.Input)
            QTest::sendKeyEvent(QTest::Click, entry, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        break;
    case TEntryWay::Inserted:
        entry->insert(c.Input);
        break;
    case TEntryWay::Pasted:
        // This is the clipboard the application shares with the desktop, so the test overwrites
        // what it held.
        QGuiApplication::clipboard()->setText(c.Input);
        entry->paste();
        break;
    case TEntryWay::Dropped: {
        // Both events keep only a pointer to the data, so it has to live until the drop has been
        // handled. The braces are needed because the case declares variables.
        QMimeData mime;
        mime.setText(c.Input);
        // Close to the right edge and so behind the text: the drop lands after "ab".
        const QPoint at(entry->width() - 2, entry->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(entry, &enter);
        // Sent after the enter event, in the order a real drag delivers them.
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(entry, &drop);
        break;
    }
    }
    EXPECT_EQ(entry->text(), c.Result);
    // Line breaks in the input must not act as Return and send the line.
    EXPECT_TRUE(ChatFrames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Window, TEntryText,
    ::testing::Values(
        TEntryCase{"TypedAsciiPasses", TEntryWay::Typed, "c d~!", "abc d~!"},
        TEntryCase{"TypedAboveAsciiRefused", TEntryWay::Typed,
                   QString::fromUtf8("c\u4e2dd\u00a4e\u2713"), "abcde"},
        TEntryCase{"TypedAboveAsciiTakesItsAsciiForm", TEntryWay::Typed,
                   QString::fromUtf8("caf\u00e9 Gr\u00fc\u00dfe 5\u20ac"), "abcafe Grusse 5EUR"},
        TEntryCase{"InsertedLineBreaksRemoved", TEntryWay::Inserted, "one\ntwo\r\nthree",
                   "abonetwothree"},
        TEntryCase{"InsertedAboveAsciiRemoved", TEntryWay::Inserted,
                   QString::fromUtf8("c\u00e9\u20acd\x7f\x1b" "e\u4e2d"), "abceEURde"},
        TEntryCase{"PastedFiltered", TEntryWay::Pasted, QString::fromUtf8("x\ny\u00ff\r z"),
                   "abxyy z"},
        TEntryCase{"DroppedFiltered", TEntryWay::Dropped, QString::fromUtf8("d\u00e9\ne"), "abdee"}),
    [](const auto &info) { return CaseName(info.param.Name); });

// Inserting 900 characters keeps the first 832, and keys typed into a full entry have no effect.
// The tests of the frame size rely on this limit when they work out a text.
TEST_F(TSending, EntryHoldsAtMost832Characters)
{
    QLineEdit *entry = Entry();
    EXPECT_EQ(entry->maxLength(), 832);
    entry->insert(QString(900, QChar('a')));
    EXPECT_EQ(entry->text().size(), 832);
    QTest::keyClicks(entry, "bc");
    EXPECT_EQ(entry->text().size(), 832);
    EXPECT_FALSE(entry->text().contains('b'));
}

// --- The Send label's hover look

TEST_F(TSending, SendLabelTurnsWhiteUnderThePointerAndBackOnLeave)
{
    QLabel *send = Send();
    // Back to black, the fixed colour on its fixed gray, whatever the theme.
    const QColor windowText(Qt::black);
    EXPECT_EQ(send->palette().color(QPalette::WindowText), windowText);

    Window->LbSendMouseEnter();
    EXPECT_EQ(send->palette().color(QPalette::WindowText), QColor(Qt::white));
    Window->LbSendMouseLeave();
    EXPECT_EQ(send->palette().color(QPalette::WindowText), windowText);

    // The same change again, this time through the events a real pointer causes, which shows that
    // the label passes them on to the window's handlers.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(send, &enter);
    EXPECT_EQ(send->palette().color(QPalette::WindowText), QColor(Qt::white));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(send, &leave);
    EXPECT_EQ(send->palette().color(QPalette::WindowText), windowText);
}

} // namespace
} // namespace corvella::testing

namespace corvella::testing {
namespace {

// --- What the window makes of each of the core's send results: the box,
// the entry and the focus that the core's presentation gives (its texts are
// the core's tests' business)

enum class TResult { Sent, Empty, TooSoon, NoTarget, TooLong, Failed };

// Result says which situation to set up and Expected what the core is taken to answer in it.
// Nothing links the two, so a new case has to keep them in step by hand.
struct TBoxCase
{
    const char *Name;
    TResult Result;
    TSendResult Expected;   // what the core gives in that situation
};

void PrintTo(const TBoxCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TSendResultBox : public TSending, public ::testing::WithParamInterface<TBoxCase>
{
};

TEST_P(TSendResultBox, EachResultGetsItsBoxAndFocus)
{
    const TBoxCase &c = GetParam();
    ListLongPeers();
    QString text = QStringLiteral("hello");
    switch (c.Result) {
    case TResult::Sent: break;
    case TResult::Empty: text = QStringLiteral("    "); break;
    case TResult::TooSoon: SendNow(QStringLiteral("first")); break;
    case TResult::NoTarget: Targets()->clearSelection(); break;
    case TResult::TooLong:
        SelectTargets(kLongPeers);
        text = TextForFrameOf(1171);
        break;
    case TResult::Failed: Endpoint.FailBroadcast = true; break;
    }
    Entry()->setFocus();
    Entry()->setText(text);
    Window->LbSendClick();

    const TSendShown shown = ShownForSend(c.Expected);
    if (shown.Box) {
        ASSERT_EQ(Dialogs.Boxes.size(), 1u);
        EXPECT_EQ(Dialogs.Boxes[0].Text, QString::fromStdString(shown.Box->Text));
        EXPECT_EQ(Dialogs.Boxes[0].Caption, QString::fromStdString(shown.Box->Caption));
        EXPECT_EQ(Dialogs.Boxes[0].Icon, shown.Box->Icon);
        EXPECT_EQ(Dialogs.Boxes[0].Owner, Window.get());
    } else {
        EXPECT_THAT(Dialogs.Boxes, IsEmpty());
    }
    EXPECT_EQ(Entry()->text(), shown.ClearEntry ? QString() : text);
    EXPECT_EQ(Focus(), shown.FocusTargets ? static_cast<QWidget *>(Targets()) : static_cast<QWidget *>(Entry()));
}

// Only the failed case carries a detail text. It has to match what the failing fake endpoint
// reports, since the box texts are compared in full.
INSTANTIATE_TEST_SUITE_P(
    Window, TSendResultBox,
    ::testing::Values(TBoxCase{"Sent", TResult::Sent, {TSendStatus::Sent, ""}},
                      TBoxCase{"Empty", TResult::Empty, {TSendStatus::Empty, ""}},
                      TBoxCase{"TooSoon", TResult::TooSoon, {TSendStatus::TooSoon, ""}},
                      TBoxCase{"NoTarget", TResult::NoTarget, {TSendStatus::NoTarget, ""}},
                      TBoxCase{"TooLong", TResult::TooLong, {TSendStatus::TooLong, ""}},
                      TBoxCase{"Failed", TResult::Failed,
                               {TSendStatus::Failed, "fake: network is unreachable"}}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
} // namespace corvella::testing
