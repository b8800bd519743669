// The menu and tray commands: preferences and their twins, Restore,
// the log commands, the manual, About and Exit.

#include "WindowFixture.h"

#include "qt/MevMemo.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace corvella::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One preference that two menu items switch. Main and Twin are the action names in the main and
// tray menus, Default is the checked state both have in a fresh window, and Handler is the
// window's own method that flips it. Effect may be empty, as for Beep and Activate.
struct TPreferenceCase
{
    const char *Name;
    const char *Main;
    const char *Twin;
    bool Default;
    void (TFUdpChat::*Handler)();
    // The preference's effect as the window shows it.
    std::function<bool(const TFUdpChat &, const TFakeTray &)> Effect;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const TPreferenceCase &c, std::ostream *os)
{
    *os << c.Name;
}

// WithParamInterface rather than TestWithParam, since TWindowFixture already brings the test base
// class and a second one would make it ambiguous.
class TPreferences : public TWindowFixture, public ::testing::WithParamInterface<TPreferenceCase>
{
protected:
    // Reads both items each time, so a command that updates only the item it was clicked on fails.
    void ExpectBoth(bool state)
    {
        EXPECT_EQ(Checked(QString::fromLatin1(GetParam().Main)), state);
        EXPECT_EQ(Checked(QString::fromLatin1(GetParam().Twin)), state);
    }
};

TEST_P(TPreferences, TwinsStayInStepFromEitherMenu)
{
    // Four flips in a row, through the twin, the main item twice, then the handler. For Beep,
    // which starts on, both items read true, false, true, false, true.
    const TPreferenceCase &c = GetParam();
    ShowWindow();
    ExpectBoth(c.Default);

    Action(QString::fromLatin1(c.Twin))->trigger();   // tray menu
    ExpectBoth(!c.Default);
    // An empty std::function tests false here. Calling it would throw std::bad_function_call.
    if (c.Effect) {
        EXPECT_EQ(c.Effect(*Window, Tray), !c.Default);
    }

    Action(QString::fromLatin1(c.Main))->trigger();   // main menu
    ExpectBoth(c.Default);
    if (c.Effect) {
        EXPECT_EQ(c.Effect(*Window, Tray), c.Default);
    }

    // Leaves the preference away from its default, so the direct handler call below has a visible
    // change to make.
    Action(QString::fromLatin1(c.Main))->trigger();
    ExpectBoth(!c.Default);
    (Window.get()->*c.Handler)();   // the handler itself flips it as well
    ExpectBoth(c.Default);
    EXPECT_THAT(Settings.WriteOrder, IsEmpty());   // stored only at close
}

// Takes a tray it doesn't use, so that it has the signature of Effect, as ToTray does with the
// window.
bool OnTop(const TFUdpChat &window, const TFakeTray &)
{
    return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// Hiding when minimized leaves no mark on the window's flags, so its effect is read from what the
// fake tray was told.
bool ToTray(const TFUdpChat &, const TFakeTray &tray)
{
    return tray.ToTray;
}

// With the empty prefix a case is reported as TPreferences.TwinsStayInStepFromEitherMenu/Beep. The
// last argument supplies that final part, which must be unique within the suite and hold no
// spaces.
INSTANTIATE_TEST_SUITE_P(
    , TPreferences,
    ::testing::Values(
        TPreferenceCase{"AlwaysOnTop", "mnuAlwaysOnTop", "mnuAlwaysOnTop1", false,
                        &TFUdpChat::mnuAlwaysOnTopClick, &OnTop},
        TPreferenceCase{"HideWhenMinimized", "mnuMinimize", "mnuMinimize1", false,
                        &TFUdpChat::mnuMinimizeClick, &ToTray},
        TPreferenceCase{"Beep", "mnuBeep", "mnuBeep1", true, &TFUdpChat::mnuBeepClick, {}},
        TPreferenceCase{"Activate", "mnuActivate", "mnuActivate1", false,
                        &TFUdpChat::mnuActivateClick, {}}),
    [](const auto &info) { return std::string(info.param.Name); });

using TCommands = TWindowFixture;

// Changing the window flags of a shown QWidget hides it, so the command has to show the window
// again and keep its place. Both directions are checked, since each one changes the flags.
TEST_F(TCommands, AlwaysOnTopKeepsGeometryAndVisibility)
{
    ShowWindow();
    // Taken once the window is on screen, so that two shown states are compared.
    const QRect before = Window->geometry();
    Action("mnuAlwaysOnTop")->trigger();
    ProcessEvents();
    EXPECT_TRUE(Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(Window->geometry(), before);

    // Switches off through the tray twin, which must look after the window as carefully as the
    // main item does.
    Action("mnuAlwaysOnTop1")->trigger();
    ProcessEvents();
    EXPECT_FALSE(Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(Window->geometry(), before);
}

// Minimizing hides the window only when asked to and when there is a
// notification area to bring it back from.
struct TMinimizeCase
{
    const char *Name;
    bool HideWhenMinimized;
    bool TrayAvailable;
    // The expected isHidden() after minimizing, true only where both flags above are: option and
    // tray give true, either one alone gives false.
    bool Hidden;
};

void PrintTo(const TMinimizeCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TMinimize : public TWindowFixture, public ::testing::WithParamInterface<TMinimizeCase>
{
};

TEST_P(TMinimize, HidesOnlyWithTheOptionAndATray)
{
    // Settled before the window is shown and the option is chosen, so the whole run sees one
    // availability.
    Tray.Available = GetParam().TrayAvailable;
    ShowWindow();
    if (GetParam().HideWhenMinimized)
        Action("mnuMinimize")->trigger();
    Window->setWindowState(Qt::WindowMinimized);
    ProcessEvents();
    // isHidden() tells a window put away in the tray from one that is merely minimized, which Qt
    // still counts as visible.
    EXPECT_EQ(Window->isHidden(), GetParam().Hidden);

    Tray.DblClick();   // the tray's double-click restores in every case
    ProcessEvents();
    EXPECT_TRUE(Window->isVisible());
    // Needed beside the check above, because isVisible() is also true for a minimized window.
    EXPECT_FALSE(Window->isMinimized());
}

INSTANTIATE_TEST_SUITE_P(, TMinimize,
                         ::testing::Values(TMinimizeCase{"OptionAndTray", true, true, true},
                                           TMinimizeCase{"OptionWithoutTray", true, false, false},
                                           TMinimizeCase{"NoOption", false, true, false}),
                         [](const auto &info) { return std::string(info.param.Name); });

// A suite without a parameter. TMinimize can't serve here, since its tests need one from an
// instantiation.
class TMinimizeTray : public TWindowFixture
{
};

// The notification area can go away (a panel that crashes or restarts)
// while the window is hidden in it: the window must never be left where
// nothing lists it.
TEST_F(TMinimizeTray, ALostTrayBringsTheHiddenWindowBackMinimized)
{
    ShowWindow();
    Action("mnuMinimize")->trigger();
    Window->setWindowState(Qt::WindowMinimized);
    ProcessEvents();
    // The rest proves nothing unless the window really went into the tray first.
    ASSERT_TRUE(Window->isHidden());

    // The window comes back minimized, not restored: it can be reached again without opening in
    // front of the user's work.
    Tray.ChangeAvailable(false);
    ProcessEvents();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Window->isMinimized());

    Tray.ChangeAvailable(true);   // a new tray: the window stays where it is
    ProcessEvents();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Window->isMinimized());

    Tray.DblClick();
    ProcessEvents();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_FALSE(Window->isMinimized());
    Window->setWindowState(Qt::WindowMinimized);   // and minimizing hides it again
    ProcessEvents();
    EXPECT_TRUE(Window->isHidden());
}

TEST_F(TMinimizeTray, ATrayThatComesAndGoesLeavesAShownWindowAlone)
{
    ShowWindow();
    Action("mnuMinimize")->trigger();
    // The option is on throughout and the window is never minimized, so losing the tray has
    // nothing to bring back and gaining one has nothing to hide.
    for (const bool available : {false, true, false, true}) {
        Tray.ChangeAvailable(available);
        ProcessEvents();
        EXPECT_TRUE(Window->isVisible());
        EXPECT_FALSE(Window->isMinimized());
    }
}

struct TRestoreCase
{
    // Put brings the shown window into the state under test, and RestoreShown tells whether the
    // tray menu then offers mnuRestore.
    const char *Name;
    std::function<void(QWidget *)> Put;
    bool RestoreShown;
};

void PrintTo(const TRestoreCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TRestoreItem : public TWindowFixture, public ::testing::WithParamInterface<TRestoreCase>
{
};

TEST_P(TRestoreItem, ShownOnlyWhileTheWindowIsHidden)
{
    ShowWindow();
    GetParam().Put(Window.get());
    ProcessEvents();
    // Qt emits this just before a menu opens. Emitting it by hand lets the window update the item
    // without a popup on screen.
    Q_EMIT TrayMenu()->aboutToShow();
    EXPECT_EQ(Action("mnuRestore")->isVisible(), GetParam().RestoreShown);

    // Runs in every case, even where the item is not offered: a shown window must stay shown and a
    // minimized one must open.
    Action("mnuRestore")->trigger();
    ProcessEvents();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_FALSE(Window->isMinimized());
    Q_EMIT TrayMenu()->aboutToShow();
    EXPECT_FALSE(Action("mnuRestore")->isVisible());
}

// The minimized row expects no Restore item, because the item follows whether the window is hidden
// and a minimized one is not.
INSTANTIATE_TEST_SUITE_P(
    , TRestoreItem,
    ::testing::Values(TRestoreCase{"Shown", [](QWidget *) {}, false},
                      TRestoreCase{"Minimized", [](QWidget *w) { w->showMinimized(); }, false},
                      TRestoreCase{"HiddenInTray", [](QWidget *w) { w->hide(); }, true}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(TCommands, CopyMessagesPutsTheWholeLogOnTheClipboard)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // With something already on the clipboard, copying an empty log can be seen to replace it with
    // empty text, not to leave it alone.
    clipboard->setText(QStringLiteral("left over"));
    Action("mnuCopyMessages")->trigger();
    EXPECT_EQ(clipboard->text(), QString());

    DeliverChat("0", "BRAVO", "", "first <b>line</b>", "10.0.0.3");
    DeliverChat("1", "PC7", " BRAVO ", "second", "10.0.0.1");
    Action("mnuCopyMessages")->trigger();
    // The second line has a target, hence the ~ mark. Lines are joined by one line feed with none
    // at the end, and the markup is copied as typed.
    EXPECT_EQ(clipboard->text(), QStringLiteral("BRAVO: first <b>line</b>\n~PC7: second"));
}

TEST_F(TCommands, ClearEmptiesTheLog)
{
    DeliverChat("0", "BRAVO", "", "one", "10.0.0.3");
    DeliverChat("1", "BRAVO", "", "two", "10.0.0.3");
    ASSERT_EQ(MemoLines().size(), 2);
    Action("mnuClear")->trigger();
    EXPECT_THAT(MemoLines(), IsEmpty());
    // The next line must be the log's only one, so clearing leaves no empty row ahead of it.
    DeliverChat("2", "BRAVO", "", "three", "10.0.0.3");
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("BRAVO: three")});
}

TEST_F(TCommands, ManualIsOpenedWhenPresent)
{
    // Files is the fake shell's list of what exists. The name is relative, and it is handed on to
    // be opened just as it is.
    Shell.Files.insert(QStringLiteral("manual.html"));
    Action("mnuManual")->trigger();
    EXPECT_EQ(Shell.Opens, std::vector<QString>{QStringLiteral("manual.html")});
    EXPECT_THAT(Dialogs.Boxes, IsEmpty());
}

TEST_F(TCommands, InstalledManualIsOpenedWhenNoneIsInTheCurrentFolder)
{
    const QString installed = TFUdpChat::InstalledManual();
    // cleanPath folds the "..": a program in /opt/x/bin gives /opt/x/share/corvella/manual.html.
    EXPECT_EQ(installed, QDir::cleanPath(QCoreApplication::applicationDirPath()
                                         + QStringLiteral("/../share/corvella/manual.html")));
    // Only the installed copy exists, so the look in the current folder must fail before this one
    // is opened.
    Shell.Files.insert(installed);
    Action("mnuManual")->trigger();
    EXPECT_EQ(Shell.Opens, std::vector<QString>{installed});
    EXPECT_THAT(Dialogs.Boxes, IsEmpty());
}

TEST_F(TCommands, ManualThatTheSystemCannotOpenIsReported)
{
    Shell.Files.insert(QStringLiteral("manual.html"));
    // The file is found but opening it fails. The attempt is still recorded in Opens, and the user
    // must get a message.
    Shell.FailOpen = true;
    Action("mnuManual")->trigger();
    ASSERT_EQ(Shell.Opens.size(), 1u);
    // ASSERT, because the lines below index the first box and would read past the end of an empty
    // list.
    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    EXPECT_EQ(Dialogs.Boxes[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(Dialogs.Boxes[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(Dialogs.Boxes[0].Owner, Window.get());
    EXPECT_THAT(Dialogs.Boxes[0].Text.toStdString(), HasSubstr("could not be opened"));
    EXPECT_THAT(Dialogs.Boxes[0].Text.toStdString(), HasSubstr("manual.html"));
}

TEST_F(TCommands, MissingManualIsReported)
{
    // The fake shell has no files here, so both lookups fail and nothing may be passed on to be
    // opened.
    Action("mnuManual")->trigger();
    EXPECT_THAT(Shell.Opens, IsEmpty());
    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    // Both places it looked, in full.
    EXPECT_EQ(Dialogs.Boxes[0].Text,
              QStringLiteral("Can not find file : 'manual.html'\n\nLooked for %1 and %2.")
                  .arg(QDir::toNativeSeparators(QDir::currentPath() + QStringLiteral("/manual.html")),
                       QDir::toNativeSeparators(TFUdpChat::InstalledManual())));
    EXPECT_EQ(Dialogs.Boxes[0].Caption, QStringLiteral("Help"));
    EXPECT_EQ(Dialogs.Boxes[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(Dialogs.Boxes[0].Owner, Window.get());
}

TEST_F(TCommands, AboutNamesTheProgramAndTheBuildVersion)
{
    const QString version =
        QStringLiteral("Version %1.%2").arg(CORVELLA_VERSION_MAJOR).arg(CORVELLA_VERSION_MINOR);
    // Pins the build's version numbers, so raising either of them means changing this line too.
    EXPECT_EQ(version, QStringLiteral("Version 1.2"));
    const std::string text = Window->AboutText().toStdString();
    EXPECT_THAT(text, HasSubstr("Corvella"));
    EXPECT_THAT(text, HasSubstr(version.toStdString()));
    EXPECT_THAT(text, HasSubstr("Copyright (C)"));

    Action("mnuAbout")->trigger();
    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    // The box must show exactly what AboutText() returns, so the checks on the text above hold for
    // the box as well.
    EXPECT_EQ(Dialogs.Boxes[0].Text, Window->AboutText());
    EXPECT_EQ(Dialogs.Boxes[0].Caption, QStringLiteral("About"));
    EXPECT_EQ(Dialogs.Boxes[0].Icon, TMessageIcon::Information);
    EXPECT_EQ(Dialogs.Boxes[0].Owner, Window.get());
}

struct TExitCase
{
    const char *Name;
    // The action's name: mnuExit is in the main menu, mnuExit1 in the tray menu.
    const char *Item;
    bool HiddenInTray;
};

void PrintTo(const TExitCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TExit : public TWindowFixture, public ::testing::WithParamInterface<TExitCase>
{
};

TEST_P(TExit, ClosesLikeAnyCloseAndEndsTheProgram)
{
    ShowWindow();
    if (GetParam().HiddenInTray)
        Window->hide();
    // Drops what was sent since the start, so that Broadcasts() below holds only what exiting
    // sends.
    Endpoint.ClearSent();
    // Must exist before the trigger, since a spy counts only signals emitted after it is made.
    QSignalSpy closed(Window.get(), &TFUdpChat::Closed);
    Action(QString::fromLatin1(GetParam().Item))->trigger();
    EXPECT_FALSE(Window->isVisible());
    EXPECT_THAT(Broadcasts(), ElementsAre("Quelmarid|X|PC7"));
    // Compares the full sequence, so a setting that is missing, written twice or moved fails. The
    // five options come before the window's placement.
    EXPECT_EQ(Settings.WriteOrder,
              (std::vector<std::string>{"Always On Top", "Hide When Minimized", "OMA Beep", "OMA Activate Form",
                                        "OMA Notify", "Window Left", "Window Top", "Window Width",
                                        "Window Height", "Window Maximized"}));
    // A hidden window's close does not end the event loop by itself.
    EXPECT_EQ(closed.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(, TExit,
                         ::testing::Values(TExitCase{"MainMenu", "mnuExit", false},
                                           TExitCase{"TrayMenu", "mnuExit1", false},
                                           TExitCase{"TrayMenuWhileHidden", "mnuExit1", true}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
} // namespace corvella::testing
