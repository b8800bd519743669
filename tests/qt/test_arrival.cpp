// What the window shows of lines that arrive while the user looks
// elsewhere: the tray icon's unread mark and hint until the window is shown
// and active, the notifications (Notify in both menus), a click on one
// restoring the window; and the window coming back where it was.

#include "WindowFixture.h"

#include "core/ArrivalSigns.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QTest>

namespace corvella::testing {
namespace {

using ::testing::IsEmpty;

QImage Pixels(const QIcon &icon)
{
    return icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
}

class TArrival : public TWindowFixture
{
protected:
    void Hide()
    {
        ShowWindow();
        Window->hide();
        ProcessEvents();
    }
    void Activate()
    {
        ShowWindow();
        Window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
        ProcessEvents();
    }
};

TEST_F(TArrival, AHiddenWindowMarksItsTrayIconAndSaysWhoWroteUntilItIsActiveAgain)
{
    const QImage plain = Pixels(Tray.Icon);
    Hide();
    DeliverChat("1", "BRAVO", "", "hello");
    EXPECT_EQ(Tray.HintText, QStringLiteral("Corvella - PC7\n1 new line, from BRAVO")) << "with the mark, at once";
    EXPECT_NE(Pixels(Tray.Icon), plain) << "the icon carries the unread mark";
    // While lines keep coming the count follows a moment later, once.
    DeliverChat("2", "CHARLIE", "", "hi there");
    EXPECT_EQ(Tray.HintText, QStringLiteral("Corvella - PC7\n1 new line, from BRAVO"));
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return Tray.HintText == QStringLiteral("Corvella - PC7\n2 new lines, the last from CHARLIE"); }));
    AdvanceTick(kHintDelayMs);
    DeliverChat("3", "BRAVO", "", "again");
    EXPECT_EQ(Tray.HintText, QStringLiteral("Corvella - PC7\n3 new lines, the last from BRAVO"));

    Activate();
    EXPECT_EQ(Tray.HintText, QStringLiteral("Corvella - PC7"));
    EXPECT_EQ(Pixels(Tray.Icon), plain);
    // Lines that arrive while it is active leave both as they are.
    DeliverChat("4", "BRAVO", "", "seen");
    EXPECT_EQ(Tray.HintText, QStringLiteral("Corvella - PC7"));
    EXPECT_THAT(Notifier.Shown.size(), 2u);
}

TEST_F(TArrival, NotificationsArePlainTextOnePerSenderAndNoneWhileActive)
{
    Activate();
    DeliverChat("1", "BRAVO", "", "while you look");
    EXPECT_THAT(Notifier.Shown, IsEmpty());

    Window->hide();
    ProcessEvents();
    DeliverChat("2", "BRAVO", "", "<b>bold</b> & <a href='x'>link</a>");
    DeliverChat("3", "BRAVO", "", "again");   // within the spacing
    DeliverChat("4", "CHARLIE", " PC7 ", "private");
    ASSERT_EQ(Notifier.Shown.size(), 2u);
    EXPECT_EQ(Notifier.Shown[0].Key, QStringLiteral("BRAVO"));
    EXPECT_EQ(Notifier.Shown[0].Summary, QStringLiteral("BRAVO"));
    // The window hands over plain text; the bus notifier escapes it.
    EXPECT_EQ(Notifier.Shown[0].Body, QStringLiteral("<b>bold</b> & <a href='x'>link</a>"));
    EXPECT_EQ(Notifier.Shown[1].Summary, QStringLiteral("~CHARLIE"));
    AdvanceTick(kNoticeSpacingMs);
    DeliverChat("5", "BRAVO", "", "later");
    ASSERT_EQ(Notifier.Shown.size(), 3u);
    EXPECT_EQ(Notifier.Shown[2].Key, QStringLiteral("BRAVO")) << "replaces BRAVO's open one";
    EXPECT_EQ(Notifier.Shown[2].Body, QStringLiteral("later"));
}

TEST_F(TArrival, NotifyIsInBothMenusAndOffMeansNoNotificationsButStillTheMark)
{
    for (const char *name : {"mnuNotify", "mnuNotify1"}) {
        QAction *item = Action(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        EXPECT_EQ(item->text(), QStringLiteral("&Notify")) << "with its access key";
        EXPECT_TRUE(item->isChecked()) << name;
    }
    EXPECT_EQ(Find<QMenu>(QStringLiteral("mnuOnArrival"))->actions().last(), Action(QStringLiteral("mnuNotify")));
    EXPECT_EQ(Find<QMenu>(QStringLiteral("mnuOnArrival1"))->actions().last(), Action(QStringLiteral("mnuNotify1")));
    Action(QStringLiteral("mnuNotify1"))->trigger();
    EXPECT_FALSE(Checked(QStringLiteral("mnuNotify")));
    EXPECT_FALSE(Checked(QStringLiteral("mnuNotify1")));
    EXPECT_FALSE(Window->Core().Preferences().Notify);

    Hide();
    DeliverChat("1", "BRAVO", "", "quiet");
    EXPECT_THAT(Notifier.Shown, IsEmpty());
    EXPECT_EQ(Tray.HintText, QStringLiteral("Corvella - PC7\n1 new line, from BRAVO"));
}

TEST_F(TArrival, ClickingANotificationRestoresTheWindow)
{
    Hide();
    DeliverChat("1", "BRAVO", "", "hello");
    ASSERT_TRUE(Notifier.Clicked);
    Notifier.Clicked();
    ProcessEvents();
    EXPECT_TRUE(Window->isVisible());
}

class TPlace : public TWindowBeforeStart
{
protected:
    QRect Available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    void Store(const QRect &place, bool maximized)
    {
        Settings.Values = {{"Always On Top", "0"}, {"Hide When Minimized", "0"}, {"OMA Beep", "1"},
                           {"OMA Activate Form", "0"}, {"OMA Notify", "1"},
                           {"Window Left", std::to_string(place.x())}, {"Window Top", std::to_string(place.y())},
                           {"Window Width", std::to_string(place.width())},
                           {"Window Height", std::to_string(place.height())},
                           {"Window Maximized", maximized ? "1" : "0"}};
    }
};

TEST_F(TPlace, TheWindowComesBackWhereItWasAndOffEveryScreenCentred)
{
    StartWindow();
    const QRect centred = Window->geometry();
    const QRect moved(Available().x() + 20, Available().y() + 30, 600, 350);
    Window->setGeometry(moved);
    ShowWindow();
    Window->close();
    EXPECT_EQ(Settings.Values["Window Left"], std::to_string(moved.x()));
    EXPECT_EQ(Settings.Values["Window Width"], "600");
    EXPECT_EQ(Settings.Values["Window Maximized"], "0");
    const auto stored = Settings.Values;
    DestroyWindow();

    StartWindow();
    EXPECT_EQ(Window->geometry(), moved);
    DestroyWindow();

    Store(QRect(Available().right() + 500, 100, 600, 350), false);   // a monitor since unplugged
    StartWindow();
    EXPECT_EQ(Window->geometry(), centred);
    DestroyWindow();

    Settings.Values = stored;
    Settings.Values["Window Maximized"] = "1";
    StartWindow();
    EXPECT_TRUE(Window->windowState() & Qt::WindowMaximized);
    Window->close();
    EXPECT_EQ(Settings.Values["Window Maximized"], "1");
    EXPECT_EQ(Settings.Values["Window Width"], "600") << "the size it has when not maximized";
}

} // namespace
} // namespace corvella::testing
