// Start-up, layout, preferences storage, closing and destruction of the window.

#include "WindowFixture.h"

#include "components/KelTimer.h"
#include "qt/MevMemo.h"
#include "platform/PlatformError.h"
#include "wire/Frame.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QSplitter>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <map>
#include <memory>
#include <thread>

namespace corvella::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using TStartUp = TWindowFixture;

// The fixture has already started the window when the body runs, so the checks read what start-up
// left behind. The text is compared in packed form, which pins the wire encoding as well as the
// wording.
TEST_F(TStartUp, ProbeIsTheFirstBroadcastAndStartsThePresenceTimer)
{
    EXPECT_EQ(Endpoint.ActivateCalls, 1);
    const auto sent = Endpoint.Sent();
    // Fatal, because the lines below index the first element. It also proves that start-up sends
    // nothing besides the probe.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Bytes, SeptetPack("Quelmarid|C|TEST|||"));
    // 19 characters of 7 bits are 133 bits, which fill 16 bytes and part of another, hence 17.
    EXPECT_EQ(sent[0].Bytes.size(), 17u);   // 19 characters in septets
    EXPECT_EQ(sent[0].Port, 8290);
    EXPECT_TRUE(Timer()->Enabled());
    EXPECT_EQ(Timer()->Interval(), 1500u);
    EXPECT_FALSE(Window->StartFailed());
    EXPECT_THAT(Dialogs.Boxes, IsEmpty());
}

// The host part of the caption and the hint is PC7, the same name that the leave and presence
// frames carry in the later tests.
TEST_F(TStartUp, CaptionApplicationNameAndTrayHintNameTheHost)
{
    EXPECT_EQ(Window->windowTitle(), QStringLiteral("Corvella - PC7"));
    // Left empty so that message box captions stay exactly as given.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    EXPECT_EQ(Tray.HintText, QStringLiteral("Corvella - PC7"));
    EXPECT_TRUE(Tray.IsVisible);
    EXPECT_EQ(Tray.Menu, TrayMenu());
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/corvella-16.png")));
    EXPECT_FALSE(Window->windowIcon().isNull());
    EXPECT_FALSE(Tray.Icon.isNull());
}

TEST_F(TStartUp, EntryListAndMenusComeUpAsDesigned)
{
    EXPECT_EQ(Entry()->maxLength(), 832);
    EXPECT_EQ(TargetItems(), QStringList{QStringLiteral("- Public -")});
    EXPECT_TRUE(Targets()->item(0)->isSelected());
    EXPECT_EQ(Targets()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(Targets()->isSortingEnabled());
    EXPECT_NE(Entry()->validator(), nullptr);
    EXPECT_TRUE(Memo()->isReadOnly());
    EXPECT_EQ(Memo()->focusPolicy(), Qt::ClickFocus);

    // Each with its access key.
    const std::map<QString, QString> items = {
        {"mnuAlwaysOnTop", "Always On &Top"},   {"mnuMinimize", "&Hide When Minimized"},
        {"mnuBeep", "&Beep"},                   {"mnuActivate", "&Activate Form"},
        {"mnuExit", "E&xit Corvella"},          {"mnuCopyMessages", "&Copy Messages"},
        {"mnuClear", "C&lear Messages"},        {"mnuManual", "User &Manual"},
        {"mnuAbout", "&About"},                 {"mnuAlwaysOnTop1", "Always On &Top"},
        {"mnuMinimize1", "&Hide When Minimized"}, {"mnuBeep1", "&Beep"},
        {"mnuActivate1", "&Activate Form"},     {"mnuRestore", "&Restore"},
        {"mnuExit1", "E&xit Corvella"},
    };
    // The names ending in 1 are second copies of items in the main menu and must carry the same
    // text. A missing action ends the test at once, since its text could not be read.
    for (const auto &[name, text] : items) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_NE(Action(name), nullptr);
        EXPECT_EQ(Action(name)->text(), text);
    }
    // The pointer is tested before isSeparator() is called, so a missing separator fails the
    // expectation by name instead of crashing the test.
    for (const char *name : {"N1", "N2", "N3", "N4"})
        EXPECT_TRUE(Action(QString::fromLatin1(name)) && Action(QString::fromLatin1(name))->isSeparator())
            << name;
    // The arrival submenu exists twice, like its items, under two object names with one title.
    const std::map<QString, QString> menus = {
        {"mnuApplication", "&Application"}, {"mnuEdit", "&Edit"}, {"mnuHelp", "&Help"},
        {"mnuOnArrival", "On &Message Arrival"}, {"mnuOnArrival1", "On &Message Arrival"}};
    for (const auto &[name, title] : menus) {
        ASSERT_NE(Find<QMenu>(name), nullptr) << name.toStdString();
        EXPECT_EQ(Find<QMenu>(name)->title(), title);
    }
    EXPECT_EQ(Window->menuBar()->objectName(), QStringLiteral("Menu1"));
    // A screen reader reads the names without the access keys' marks, as before them.
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(Window->menuBar());
    // The interface and its child count are checked fatally before child(0) is used, so a platform
    // without the accessible tree gives a failure rather than a null dereference.
    ASSERT_NE(bar, nullptr);
    ASSERT_GT(bar->childCount(), 0);
    EXPECT_EQ(bar->child(0)->text(QAccessible::Name), QStringLiteral("Application"));
    QAccessibleInterface *application = QAccessible::queryAccessibleInterface(Find<QMenu>("mnuApplication"));
    ASSERT_NE(application, nullptr);
    ASSERT_GT(application->childCount(), 0);
    EXPECT_EQ(application->child(0)->text(QAccessible::Name), QStringLiteral("Always On Top"));
    EXPECT_TRUE(Action("mnuRestore")->font().bold());
    EXPECT_EQ(TrayMenu()->defaultAction(), Action("mnuRestore"));
}

// The two ways start-up can fail, and what the user and the LAN see.
struct TStartFailure
{
    const char *Name;
    // Each row sets one of the two flags. With FailBind the endpoint never opens; with FailProbe
    // it opens and the first broadcast fails.
    bool FailBind;
    bool FailProbe;
    const char *Shown;   // the box's text: under it, the cause the endpoint gave
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages; without it the struct would be dumped as raw bytes.
void PrintTo(const TStartFailure &c, std::ostream *os)
{
    *os << c.Name;
}

// Built on the fixture that has not started the window yet, because the endpoint must be told to
// fail before StartWindow() uses it.
class TStartFailed : public TWindowBeforeStart, public ::testing::WithParamInterface<TStartFailure>
{
};

TEST_P(TStartFailed, ReportsCannotOpenSocketAndDoesNothingElse)
{
    Endpoint.FailActivate = GetParam().FailBind;
    Endpoint.FailBroadcast = GetParam().FailProbe;
    StartWindow();

    // The window object exists even after a failed start. The failure is told through
    // StartFailed(), and the checks below can still reach its timer.
    EXPECT_TRUE(Window->StartFailed());
    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    EXPECT_EQ(Dialogs.Boxes[0].Text, QString::fromLatin1(GetParam().Shown));
    EXPECT_EQ(Dialogs.Boxes[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(Dialogs.Boxes[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(Dialogs.Boxes[0].Owner, Window.get());
    // In the NoNetwork row the bind is not made to fail, so this also expects the endpoint to be
    // shut again after the probe could not be sent.
    EXPECT_FALSE(Endpoint.Active);
    EXPECT_FALSE(Timer()->Enabled());
    EXPECT_FALSE(Tray.IsVisible);
    // Preferences must not even be opened after a failed start, neither here nor during the close
    // below.
    EXPECT_EQ(Settings.OpenCalls, 0);

    // Broadcasting works again from here, so a leave frame sent by mistake on close or destruction
    // would be recorded. With the failure still on, an empty list would prove nothing.
    Endpoint.FailBroadcast = false;
    Window->close();
    DestroyWindow();
    EXPECT_THAT(Broadcasts(), IsEmpty());
    EXPECT_EQ(Settings.OpenCalls, 0);
    EXPECT_THAT(Settings.WriteOrder, IsEmpty());
    // Still the one box from start-up: closing a window that never started must not report
    // anything of its own.
    EXPECT_EQ(Dialogs.Boxes.size(), 1u);
}

// The prefix is left empty, so the test names begin with the suite's name. The row's name becomes
// the suffix and must therefore be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(, TStartFailed,
                         ::testing::Values(TStartFailure{"PortInUse", true, false,
                                                         "Cannot open socket\n\nFake: cannot bind."},
                                           TStartFailure{"NoNetwork", false, true,
                                                         "Cannot open socket\n\nFake: network is unreachable."}),
                         [](const auto &info) { return std::string(info.param.Name); });

// Geometry of every control at the design size and after the window grew by
// 100 x 50: anchors keep the margins, Panel3 keeps its width.
struct TPlacement
{
    const char *Name;
    // Both rectangles are x, y, width and height relative to the control's own parent, not to the
    // window. Memo1 at y 18 with height 211 thus fills Panel4's 229.
    QRect Design;
    QRect Grown;
    // Set for the two labels above the lists, whose rows give a position with a zero size. Their
    // real size is not compared.
    bool PositionOnly = false;
};

void PrintTo(const TPlacement &c, std::ostream *os)
{
    *os << c.Name;
}

class TLayout : public TWindowFixture, public ::testing::WithParamInterface<TPlacement>
{
};

QRect Placement(QWidget *widget, bool positionOnly)
{
    // QSize() is the invalid size, and the expected rectangle is built with it too, so in this
    // mode two rectangles are equal exactly when their top left corners are.
    return positionOnly ? QRect(widget->pos(), QSize()) : widget->geometry();
}

TEST_P(TLayout, ControlSitsWhereDesignedAndFollowsItsAnchors)
{
    ShowWindow();
    // A precondition for all the numbers in the table: they hold only for a client area of this
    // size. If it differs, the test stops here instead of reporting wrong positions.
    ASSERT_EQ(Window->centralWidget()->size(), QSize(468, 259));
    auto *widget = Find<QWidget>(QString::fromLatin1(GetParam().Name));
    ASSERT_NE(widget, nullptr);
    const bool positionOnly = GetParam().PositionOnly;
    const auto expected = [positionOnly](QRect r) { return positionOnly ? QRect(r.topLeft(), QSize()) : r; };
    EXPECT_EQ(Placement(widget, positionOnly), expected(GetParam().Design));

    // The window is resized, not the client area. The menu bar keeps its height, so the whole
    // difference reaches the client: 468 + 100 = 568 and 259 + 50 = 309.
    Window->resize(Window->size() + QSize(100, 50));
    ProcessEvents();
    ASSERT_EQ(Window->centralWidget()->size(), QSize(568, 309));
    EXPECT_EQ(Placement(widget, positionOnly), expected(GetParam().Grown));
}

// The rows must add up inside the splitter: Panel4's 355, a handle of 5 and Panel3's 99 make 459.
// After growing, 455 + 5 + 99 make 559, so the left pane takes all the extra width. Shape1 moves
// by the full 100 x 50 but keeps its size, while EdMessage moves down and widens.
INSTANTIATE_TEST_SUITE_P(
    , TLayout,
    ::testing::Values(
        TPlacement{"Panel1", {0, 0, 468, 2}, {0, 0, 568, 2}},
        TPlacement{"Panel2", {4, 4, 459, 229}, {4, 4, 559, 279}},
        TPlacement{"Splitter1", {0, 0, 459, 229}, {0, 0, 559, 279}},
        TPlacement{"Panel4", {0, 0, 355, 229}, {0, 0, 455, 279}},
        TPlacement{"Panel3", {360, 0, 99, 229}, {460, 0, 99, 279}},
        TPlacement{"Label1", {4, 2, 0, 0}, {4, 2, 0, 0}, true},
        TPlacement{"Memo1", {0, 18, 355, 211}, {0, 18, 455, 261}},
        TPlacement{"Label2", {4, 2, 0, 0}, {4, 2, 0, 0}, true},
        TPlacement{"ListBox1", {0, 18, 99, 211}, {0, 18, 99, 261}},
        TPlacement{"EdMessage", {4, 237, 402, 19}, {4, 287, 502, 19}},
        TPlacement{"Shape1", {412, 237, 51, 19}, {512, 287, 51, 19}},
        TPlacement{"LbSend", {418, 240, 40, 13}, {518, 290, 40, 13}}),
    [](const auto &info) { return std::string(info.param.Name); });

using TLook = TWindowFixture;

TEST_F(TLook, SplitterColoursFontAndMinimumSize)
{
    ShowWindow();
    auto *splitter = Find<QSplitter>(QStringLiteral("Splitter1"));
    ASSERT_EQ(splitter->count(), 2);
    // A QSplitter's handle 0 is always hidden; handle 1 is the one between the two panes. It
    // begins where Panel4 ends, at 355, and its width of 5 puts Panel3 at 360.
    EXPECT_EQ(splitter->handle(1)->geometry(), QRect(355, 0, 5, 229));
    EXPECT_FALSE(splitter->childrenCollapsible());
    // With collapsing switched off, these minimums are what stops a drag of the handle from hiding
    // either pane.
    EXPECT_EQ(splitter->widget(0)->minimumWidth(), 80);
    EXPECT_EQ(splitter->widget(1)->minimumWidth(), 80);

    EXPECT_EQ(Window->centralWidget()->palette().color(QPalette::Window), QColor(166, 202, 240));
    EXPECT_EQ(Memo()->palette().color(QPalette::Base), QColor(238, 238, 238));
    EXPECT_EQ(Targets()->palette().color(QPalette::Base), QColor(238, 238, 238));
    EXPECT_EQ(Targets()->visualItemRect(Targets()->item(0)).height(), 13);
    EXPECT_EQ(Window->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(Window->font().pixelSize(), 11);
    auto *send = Find<QLabel>(QStringLiteral("LbSend"));
    EXPECT_EQ(send->text(), QStringLiteral("Send"));
    EXPECT_TRUE(send->font().bold());
    EXPECT_EQ(send->cursor().shape(), Qt::PointingHandCursor);
    // The frame's rectangle encloses the Send label's, 412 to 463 against 418 to 458 across, so
    // the frame must let the pointer through to what lies beneath it.
    EXPECT_TRUE(Find<QFrame>(QStringLiteral("Shape1"))->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(Find<QLabel>(QStringLiteral("Label1"))->text(), QStringLiteral("Messages :"));
    EXPECT_EQ(Find<QLabel>(QStringLiteral("Label2"))->text(), QStringLiteral("Targets :"));
    EXPECT_EQ(Window->minimumSize(), QSize(400, 140));
}

// The entry draws its border itself instead of carrying a style sheet (a
// style object and parsed rules that cost the window about 90 KiB): the
// same pixels as the design's rule, empty, with text and with a selection.
TEST_F(TLook, EntryLooksAsItsStyleSheetDrewItWithoutOne)
{
    ShowWindow();
    auto *entry = Find<QLineEdit>(QStringLiteral("EdMessage"));
    // Guards the premise of the comparison: if the entry carried a style sheet itself, equal
    // pixels would show nothing.
    EXPECT_TRUE(entry->styleSheet().isEmpty());
    // In the same window, with the same focus had and lost: a line edit
    // draws its caret and selection by both.
    const std::unique_ptr<QLineEdit> reference = std::make_unique<QLineEdit>(Window->centralWidget());
    // Font and size are copied from the entry, because either one would change the pixels and hide
    // or fake a difference in the border.
    reference->setFont(entry->font());
    reference->setStyleSheet(QStringLiteral("QLineEdit { background-color: #eeeeee; color: #000000; "
                                            "border: 1px solid #000000; }"));
    reference->resize(entry->size());
    // A child created after its parent was shown stays hidden until it is shown explicitly.
    reference->show();
    // The reference takes the focus and then loses it to the target list. Events are processed
    // after each move, so that both line edits have settled without focus before the first picture
    // is taken.
    reference->setFocus();
    ProcessEvents();
    Targets()->setFocus();
    ProcessEvents();
    // setText() drops any earlier selection, so each round starts from a clean state. Nothing can
    // be selected in an empty text, so that case is simply compared twice.
    for (const QString &text : {QString(), QStringLiteral("gjpq Hello, world! 0123456789 WWWWWWWWWW")}) {
        for (const bool selected : {false, true}) {
            entry->setText(text);
            reference->setText(text);
            if (selected && !text.isEmpty()) {
                // Six characters from position 1, "jpq He", so the picture holds normal text on
                // both sides of the highlight as well as descenders inside it.
                entry->setSelection(1, 6);
                reference->setSelection(1, 6);
            }
            ProcessEvents();
            // Image comparison takes the pixel format into account, so both pictures are brought
            // to one format without alpha before they are compared.
            EXPECT_EQ(entry->grab().toImage().convertToFormat(QImage::Format_RGB32),
                      reference->grab().toImage().convertToFormat(QImage::Format_RGB32))
                << "text \"" << text.toStdString() << "\", selected " << selected;
        }
    }
}

// WCAG contrast ratio of two opaque colours.
double Contrast(const QColor &a, const QColor &b)
{
    // Each channel, from 0 to 1, is first turned from its sRGB value into linear light, and the
    // three are then weighted. The weights add up to 1, so white gives 1 and black 0.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger luminance on top makes the order of the arguments irrelevant. Equal
    // colours give 1; black and white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Under a dark theme, every control with a fixed background keeps text
// that can be read on it; menus and boxes follow the theme.
class TDarkTheme : public TWindowBeforeStart
{
protected:
    void SetUp() override
    {
        // The application palette is shared by the whole process. It is saved before the change,
        // and the window is started after it, so that the controls are built under the dark theme.
        m_saved = QApplication::palette();
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 45));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(53, 53, 53));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        QApplication::setPalette(dark);
        StartWindow();
    }
    void TearDown() override
    {
        // The base cleans up first, still under the dark palette; only then does the old palette
        // return for the tests that follow.
        TWindowBeforeStart::TearDown();
        QApplication::setPalette(m_saved);
    }

private:
    QPalette m_saved;
};

TEST_F(TDarkTheme, TextOnEveryFixedBackgroundIsReadable)
{
    ShowWindow();
    QWidget *client = Window->centralWidget();
    struct TRow
    {
        const char *Name;
        // Text and Face name the palette roles to compare: the edit controls and the list use Text
        // on Base, the labels WindowText on Window.
        QPalette::ColorRole Text;
        // The two plain labels are judged against the client area's colour, since that is the
        // surface they stand on.
        QWidget *Background;   // nullptr: the control's own
        QPalette::ColorRole Face;
    };
    const TRow rows[] = {
        {"Memo1", QPalette::Text, nullptr, QPalette::Base},
        {"ListBox1", QPalette::Text, nullptr, QPalette::Base},
        {"EdMessage", QPalette::Text, nullptr, QPalette::Base},
        {"Label1", QPalette::WindowText, client, QPalette::Window},
        {"Label2", QPalette::WindowText, client, QPalette::Window},
        {"LbSend", QPalette::WindowText, nullptr, QPalette::Window},
    };
    const auto check = [](const TRow &row, QWidget *control) {
        // Polishing lets the style finish setting up the control, so the palette read below is the
        // one it is painted with.
        control->ensurePolished();
        const QWidget *background = row.Background ? row.Background : control;
        const QColor text = control->palette().color(row.Text);
        const QColor face = background->palette().color(row.Face);
        // Text that merely followed the theme would fail: (230, 230, 230) on the memo's (238, 238,
        // 238) has a ratio of about 1.08, while black there reaches about 18.
        EXPECT_GE(Contrast(text, face), 4.5)
            << row.Name << ": " << text.name().toStdString() << " on " << face.name().toStdString();
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Name);
        auto *control = Find<QWidget>(QString::fromLatin1(row.Name));
        ASSERT_NE(control, nullptr);
        check(row, control);
    }
    // The Send label after the pointer has passed over it.
    Window->LbSendMouseEnter();
    EXPECT_EQ(Find<QLabel>(QStringLiteral("LbSend"))->palette().color(QPalette::WindowText),
              QColor(Qt::white));
    Window->LbSendMouseLeave();
    // Index 5 is the LbSend row, so this line depends on the order of the table. Leaving must
    // bring back a readable colour, not just some other one.
    check(rows[5], Find<QWidget>(QStringLiteral("LbSend")));
    // The menus keep the theme.
    EXPECT_EQ(Window->menuBar()->palette().color(QPalette::Window), QColor(45, 45, 45));
}

TEST_F(TLook, EntryHasTheFocusFirst)
{
    ShowWindow();
    Window->activateWindow();
    ProcessEvents();
    // focusWidget() reports the window's own record of its focused child, so the check does not
    // need the desktop to have really activated the window.
    EXPECT_EQ(Window->focusWidget(), Entry());
    EXPECT_EQ(Entry()->nextInFocusChain(), Targets());
}

// Preferences read at start: each row is the stored key, the expected check
// marks (always on top, hide when minimized, beep, activate).
struct TSettingsCase
{
    const char *Name;
    std::map<std::string, std::string> Stored;
    // When set, the store refuses to be used, and the values in the row must have no effect on the
    // window.
    bool ReadOnly = false;
    // What the checks must show after start, in the order given above, including items that keep
    // their default because reading ended early.
    std::array<bool, 4> Expected;
};

void PrintTo(const TSettingsCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TLoadSettings : public TWindowBeforeStart, public ::testing::WithParamInterface<TSettingsCase>
{
};

TEST_P(TLoadSettings, ChecksFollowTheStoredValuesUntilTheFirstBadOne)
{
    Settings.Values = GetParam().Stored;
    // A row without values stands for a store whose key does not exist yet, as opposed to a key
    // that is there but incomplete.
    Settings.KeyExists = !GetParam().Stored.empty();
    Settings.ReadOnly = GetParam().ReadOnly;
    StartWindow();

    const auto &expected = GetParam().Expected;
    const std::array<const char *, 4> mains = {"mnuAlwaysOnTop", "mnuMinimize", "mnuBeep", "mnuActivate"};
    // Each setting is shown by two menu items, the second named with a trailing 1, and both must
    // agree with the expected value.
    for (std::size_t i = 0; i < mains.size(); ++i) {
        const QString main = QString::fromLatin1(mains[i]);
        EXPECT_EQ(Checked(main), expected[i]) << mains[i];
        EXPECT_EQ(Checked(main + QLatin1Char('1')), expected[i]) << mains[i] << " twin";
    }
    // The marks alone are not enough: the window flag here and the tray's setting below show that
    // the loaded values also took effect.
    EXPECT_EQ(Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), expected[0]);
    EXPECT_EQ(Tray.ToTray, expected[1]);
    EXPECT_EQ(Settings.KeyExists, !GetParam().Stored.empty() || !GetParam().ReadOnly);   // created when missing
    // Opening a read-only store is expected to fail, so there is nothing to close; otherwise each
    // opening is matched by one close.
    EXPECT_EQ(Settings.CloseCalls, GetParam().ReadOnly ? 0 : 1);
    EXPECT_FALSE(Settings.Open);
    // Putting loaded values into the menus must not write them back, and a missing or bad value
    // must not bring up a box.
    EXPECT_THAT(Settings.WriteOrder, IsEmpty());
    EXPECT_THAT(Dialogs.Boxes, IsEmpty());
}

// Defaults are off, off, on, off. In HideMissing the second value is absent, so reading stops
// there and the stored beep of 0 is not applied: beep stays on. NotAnIntegerEndsReading keeps the
// 1 it read first, stops at "yes", and again leaves beep at its default. SevenMeansOn shows that
// any tested non-zero number counts as on.
INSTANTIATE_TEST_SUITE_P(
    , TLoadSettings,
    ::testing::Values(
        TSettingsCase{"NoKey", {}, false, {false, false, true, false}},
        TSettingsCase{"OnlyAlwaysOnTop", {{"Always On Top", "1"}}, false, {true, false, true, false}},
        TSettingsCase{"HideMissing", {{"Always On Top", "0"}, {"OMA Beep", "0"}}, false,
                      {false, false, true, false}},
        TSettingsCase{"BeepMissing",
                      {{"Always On Top", "0"}, {"Hide When Minimized", "1"}, {"OMA Activate Form", "1"}},
                      false, {false, true, true, false}},
        TSettingsCase{"BeepOff",
                      {{"Always On Top", "0"}, {"Hide When Minimized", "0"}, {"OMA Beep", "0"}},
                      false, {false, false, false, false}},
        TSettingsCase{"AllOn",
                      {{"Always On Top", "1"}, {"Hide When Minimized", "1"}, {"OMA Beep", "1"},
                       {"OMA Activate Form", "1"}},
                      false, {true, true, true, true}},
        TSettingsCase{"AllZero",
                      {{"Always On Top", "0"}, {"Hide When Minimized", "0"}, {"OMA Beep", "0"},
                       {"OMA Activate Form", "0"}},
                      false, {false, false, false, false}},
        TSettingsCase{"SevenMeansOn",
                      {{"Always On Top", "7"}, {"Hide When Minimized", "7"}, {"OMA Beep", "7"},
                       {"OMA Activate Form", "7"}},
                      false, {true, true, true, true}},
        TSettingsCase{"NotAnIntegerEndsReading",
                      {{"Always On Top", "1"}, {"Hide When Minimized", "yes"}, {"OMA Beep", "0"},
                       {"OMA Activate Form", "1"}},
                      false, {true, false, true, false}},
        TSettingsCase{"ReadOnlyStoreReadsNothing",
                      {{"Always On Top", "1"}, {"Hide When Minimized", "1"}, {"OMA Beep", "0"},
                       {"OMA Activate Form", "1"}},
                      true, {false, false, true, false}}),
    [](const auto &info) { return std::string(info.param.Name); });

// Closing, by any means: one X frame, the five preferences and the
// window's place in order, and the
// window goes whatever failed on the way.
struct TCloseCase
{
    const char *Name;
    bool FailSend;
    const char *FailWriteOf;   // nullptr: every write works
    // The names that must have been written, in order. A name whose write fails is left out, but
    // those after it must still be there.
    std::vector<std::string> Written;
    std::vector<const char *> Reported;   // parts of the box text; empty: no box
};

void PrintTo(const TCloseCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TClose : public TWindowFixture, public ::testing::WithParamInterface<TCloseCase>
{
};

TEST_P(TClose, SendsTheLeaveFrameSavesWhatItCanAndCloses)
{
    ShowWindow();
    // Both clicks move a setting away from its default, so the stored 0 and 1 can only come from
    // the window's current state.
    Window->mnuBeepClick();       // off
    Window->mnuActivateClick();   // on
    // Drops the start-up probe, so from here the list holds just what closing sends.
    Endpoint.ClearSent();
    Endpoint.FailBroadcast = GetParam().FailSend;
    if (GetParam().FailWriteOf)
        Settings.FailWriteOf = std::string(GetParam().FailWriteOf);

    // True means that the window accepted the close; this is expected even when sending or writing
    // fails.
    EXPECT_TRUE(Window->close());

    EXPECT_FALSE(Window->isVisible());
    if (GetParam().FailSend)
        EXPECT_THAT(Broadcasts(), IsEmpty());
    else
        EXPECT_THAT(Broadcasts(), ElementsAre("Quelmarid|X|PC7"));
    // The vectors are compared element by element, so a changed order, a double write and a
    // missing name all fail.
    EXPECT_EQ(Settings.WriteOrder, GetParam().Written);
    const std::map<std::string, std::string> stored = {{"Always On Top", "0"},
                                               {"Hide When Minimized", "0"},
                                               {"OMA Beep", "0"},
                                               {"OMA Activate Form", "1"},
                                               {"OMA Notify", "1"}};
    for (const std::string &name : GetParam().Written) {
        // Only the preferences have a fixed expected value. The window's place depends on the
        // desktop, so for those names the write itself is all that is checked.
        if (stored.count(name) != 0) {
            EXPECT_EQ(Settings.Values[name], stored.at(name)) << name;
        }
    }
    EXPECT_FALSE(Settings.Open);

    if (GetParam().Reported.empty()) {
        EXPECT_THAT(Dialogs.Boxes, IsEmpty());
    } else {
        // One box for the whole close: in the BothFail row the same text must hold both the unsent
        // frame and the unwritten value.
        ASSERT_EQ(Dialogs.Boxes.size(), 1u);
        EXPECT_EQ(Dialogs.Boxes[0].Caption, QStringLiteral("Error"));
        EXPECT_EQ(Dialogs.Boxes[0].Icon, TMessageIcon::Error);
        EXPECT_EQ(Dialogs.Boxes[0].Owner, Window.get());
        for (const char *part : GetParam().Reported)
            EXPECT_THAT(Dialogs.Boxes[0].Text.toStdString(), HasSubstr(part));
    }

    // Sending works again before destruction, so a second leave frame would be recorded rather
    // than refused unnoticed.
    Endpoint.FailBroadcast = false;
    DestroyWindow();
    EXPECT_EQ(Endpoint.SentFrames().size(), GetParam().FailSend ? 0u : 1u);   // none on destruction
}

// The order is part of the expectation, since the tests compare this list directly with the order
// of the writes.
const std::vector<std::string> kAllValues = {"Always On Top", "Hide When Minimized", "OMA Beep",
                                       "OMA Activate Form", "OMA Notify", "Window Left", "Window Top",
                                       "Window Width", "Window Height", "Window Maximized"};

std::vector<std::string> AllBut(const std::string &name)
{
    std::vector<std::string> names = kAllValues;
    // The name must be in the list: erasing the end iterator of a vector is undefined.
    // AllBut("Hide When Minimized") gives the other nine in their old order.
    names.erase(std::find(names.begin(), names.end(), name));
    return names;
}

// "unreachable" comes from the cause the fake endpoint gives, so that row checks that the cause
// reaches the user and not only the fact that leaving failed.
INSTANTIATE_TEST_SUITE_P(
    , TClose,
    ::testing::Values(
        TCloseCase{"AllWorks", false, nullptr, kAllValues, {}},
        TCloseCase{"LeaveFrameNotSent", true, nullptr, kAllValues, {"leaving", "unreachable"}},
        TCloseCase{"ValueNotWritten", false, "Hide When Minimized", AllBut("Hide When Minimized"),
                   {"\"Hide When Minimized\""}},
        TCloseCase{"BothFail", true, "Always On Top", AllBut("Always On Top"),
                   {"leaving", "\"Always On Top\""}}),
    [](const auto &info) { return std::string(info.param.Name); });

// Once the exit frame is out (or could not be), nothing more goes out: not
// while the error box is open, not after, not on a second close.
TEST_P(TClose, NothingFollowsTheLeaveFrame)
{
    ShowWindow();
    Endpoint.ClearSent();
    Endpoint.FailBroadcast = GetParam().FailSend;
    if (GetParam().FailWriteOf)
        Settings.FailWriteOf = std::string(GetParam().FailWriteOf);
    // Gives the window every chance to send: the network works, ten intervals of 1500 pass on the
    // tick count, and a presence tick is run directly, whether or not the timer is enabled.
    const auto letTimePass = [this] {
        Endpoint.FailBroadcast = false;   // the network is back
        AdvanceTick(10 * 1500);
        RunPresenceTick();                // a tick that was under way
    };
    // Stays empty if no box opens, which tells that case apart from a box that opened while the
    // timer was still running.
    std::optional<bool> timerOnWhileOpen;
    Dialogs.WhileOpen = [&] {
        timerOnWhileOpen = Timer()->Enabled();
        letTimePass();
    };

    // In the rows with a failure, the hook above runs during this call, between the leave frame's
    // attempt and the end of closing.
    EXPECT_TRUE(Window->close());
    EXPECT_FALSE(Timer()->Enabled());
    letTimePass();
    EXPECT_TRUE(Window->close());   // a signal or the session's end after the window closed

    if (!GetParam().Reported.empty()) {
        // The hook must really have run in these rows; otherwise the check of the timer's state
        // would be skipped without notice.
        ASSERT_TRUE(timerOnWhileOpen.has_value());
        EXPECT_FALSE(*timerOnWhileOpen);
    }
    // When the leave frame failed, the list must stay empty although sending works again: the
    // frame is not tried a second time.
    const std::vector<std::string> expected =
        GetParam().FailSend ? std::vector<std::string>{} : std::vector<std::string>{"Quelmarid|X|PC7"};
    EXPECT_EQ(Broadcasts(), expected);
    // Writes add up over the test, so a second save by the second close would show as repeated
    // names.
    EXPECT_EQ(Settings.WriteOrder, GetParam().Written);   // saved once
    EXPECT_LE(Dialogs.Boxes.size(), 1u);
}

// TEST_F runs this once and without a parameter, so GetParam() must not be called here, although
// the fixture has one for the other tests.
TEST_F(TClose, ReadOnlyStoreClosesSilently)
{
    // The window has already started and loaded its preferences, so the store becomes unavailable
    // only for the save.
    Settings.ReadOnly = true;
    EXPECT_TRUE(Window->close());
    // The list was not cleared after start-up, so the leave frame is looked for at its end.
    EXPECT_EQ(Broadcasts().back(), "Quelmarid|X|PC7");
    EXPECT_THAT(Settings.WriteOrder, IsEmpty());
    EXPECT_THAT(Dialogs.Boxes, IsEmpty());
}

// The one test on real time: the worker's first tick and its hand-over.
using TRealTimer = TWindowFixture;

TEST_F(TRealTimer, FirstPresenceTickComesAboutAnIntervalAfterTheProbe)
{
    // Taken after the fixture started the window and its timer, so the measured time can come out
    // slightly shorter than the real interval.
    const auto start = std::chrono::steady_clock::now();
    Window->Core().RefreshHost("OLDPEER");
    AdvanceTick(5000);   // OLDPEER is overdue by the first sweep
    // The public entry and OLDPEER. The sweep has not run yet, although the peer is already
    // overdue.
    ASSERT_EQ(TargetItems().size(), 2);

    std::chrono::steady_clock::duration tickAt{};
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        ProcessEvents();
        // A zero duration means that no tick has been seen yet. The probe is the first broadcast,
        // so the second one marks the tick.
        if (tickAt == std::chrono::steady_clock::duration{} && Broadcasts().size() >= 2)
            tickAt = std::chrono::steady_clock::now() - start;
        // The frame and the sweep are awaited separately: the frame leaves from the worker, while
        // the list shrinks only once this loop has processed the event handed over to it.
        if (tickAt != std::chrono::steady_clock::duration{} && TargetItems().size() == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto sent = Endpoint.Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(SeptetUnpack(sent[1].Bytes), "Quelmarid|S|PC7");
    EXPECT_NE(sent[1].Thread, std::this_thread::get_id());   // from the worker
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tickAt).count();
    // The lower bound leaves 100 ms below the interval of 1500 for the late start of the
    // measurement; the upper one allows for a busy machine.
    EXPECT_GE(ms, 1400);
    EXPECT_LE(ms, 4000);
    // The sweep was handed to this thread and ran here.
    EXPECT_EQ(TargetItems(), QStringList{QStringLiteral("- Public -")});
}

// Destroying the window while datagrams arrive through the hand-over and
// the timer ticks fast must neither deadlock nor touch freed controls.
using TDestroy = TWindowBeforeStart;

// Fails the whole run at once instead of hanging it when a round deadlocks.
class TWatchdog
{
public:
    // The thread starts inside the initialiser list and uses the other members at once. That works
    // because m_thread is declared last, so the mutex, the condition and the flag are already
    // constructed.
    explicit TWatchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock lock(m_mutex);
              // The predicate is checked before waiting and after each wake-up, so an early stop
              // or a spurious wake-up does no harm. The result is false only when the limit passed
              // with the flag still unset.
              if (!m_done.wait_for(lock, limit, [this] { return m_stopped; })) {
                  std::fputs("watchdog: the window's destruction deadlocked\n", stderr);
                  // Ends the whole process, because a deadlocked main thread could neither return
                  // from the test nor report a failure.
                  std::abort();
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            // The flag changes under the mutex, so the change cannot fall between the thread's
            // check and its wait, where the notification would be lost.
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_done.notify_one();
        // The thread must have ended before the members it uses go away, and destroying a
        // std::thread that is still joinable would call std::terminate.
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stopped = false;
    // Must remain the last member, since members are constructed in the order of their
    // declaration.
    std::thread m_thread;
};

TEST_F(TDestroy, ReturnsPromptlyWhileDatagramsStreamAndTicksFire)
{
    // One limit for all 60 rounds together, not for each. Being declared first, the watchdog is
    // destroyed last and covers the whole body.
    const TWatchdog watchdog(std::chrono::seconds(60));
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        StartWindow();
        // One millisecond instead of 1500, so that a tick is likely to be under way when the
        // window is destroyed.
        Timer()->SetInterval(1);
        std::atomic<bool> stop{false};
        // The thread holds a reference to stop, so it has to be joined before the round ends. Use
        // no fatal assertion until then: it would return from the body and destroy a joinable
        // thread, which terminates the process.
        std::thread stream([this, &stop] {
            for (int i = 0; !stop; ++i) {
                // Seven peers in turn. Every third datagram is a chat line and the rest are
                // presence frames: i = 0 is a line from PEER0, i = 1 and 2 are presence of PEER1
                // and PEER2.
                const std::string peer = "PEER" + std::to_string(i % 7);
                if (i % 3 == 0)
                    DeliverChat(std::to_string(i), peer, "", "line", "10.0.1." + std::to_string(i % 7));
                else
                    DeliverFrame("Quelmarid|S|" + peer);
                if (i % 50 == 0)
                    AdvanceTick(3000);   // lets sweeps delist peers too
            }
        });
        // Until datagrams were handled here and the worker has ticked, then a little longer.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The probe is one of the three broadcasts, so two more must follow. The time limit turns
        // a stalled round into the failed expectations below instead of an endless loop.
        while ((MemoLines().isEmpty() || Broadcasts().size() < 3) && std::chrono::steady_clock::now() < limit)
            ProcessEvents();
        EXPECT_FALSE(MemoLines().isEmpty());
        EXPECT_GE(Broadcasts().size(), 3u);
        // An extra 0 to 9 ms depending on the round, so that destruction meets the stream and the
        // ticks at different moments.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(round % 10);
        while (std::chrono::steady_clock::now() < until)
            ProcessEvents();

        const auto begin = std::chrono::steady_clock::now();
        // The stream is still delivering here. Setting stop any earlier would take away the very
        // overlap this test is about.
        DestroyWindow();
        const auto took = std::chrono::steady_clock::now() - begin;
        stop = true;
        stream.join();
        // Catches a destruction that ends but is slow, for instance by waiting on something that
        // has to time out; one that never ends is left to the watchdog.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
        // The endpoint outlives the windows and keeps counting, so each round must add exactly one
        // deactivation.
        EXPECT_EQ(Endpoint.DeactivateCalls, round + 1);
        // Without this, broadcasts of earlier rounds would satisfy the wait for three at once in
        // the next round.
        Endpoint.ClearSent();
    }
}

} // namespace
} // namespace corvella::testing
