#include "WindowFixture.h"

#include "components/KelTimer.h"
#include "qt/MevMemo.h"
#include "wire/Frame.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

namespace corvella::testing {

std::string ChatFrame(const std::string &number, const std::string &sender,
                      const std::string &targets, const std::string &text)
{
    return std::string(kMagicWord) + "|M|" + number + '|' + sender + '|' + targets + '|' + text;
}

void TWindowFixture::SetUp()
{
    StartWindow();
}

void TWindowFixture::TearDown()
{
    DestroyWindow();
}

void TWindowFixture::StartWindow()
{
    Window = std::make_unique<TFUdpChat>(Services());
}

void TWindowFixture::DestroyWindow()
{
    Window.reset();
}

TWindowServices TWindowFixture::Services()
{
    return {&Endpoint, &Tick, &Settings, &Tray, &Dialogs, &Shell, &Beeper, &Notifier};
}

void TWindowFixture::DeliverFrame(const std::string &frameText, const std::string &address)
{
    Endpoint.Deliver(SeptetPack(frameText), address);
}

void TWindowFixture::DeliverChat(const std::string &number, const std::string &sender,
                                 const std::string &targets, const std::string &text,
                                 const std::string &address)
{
    DeliverFrame(ChatFrame(number, sender, targets, text), address);
}

std::vector<std::string> TWindowFixture::Broadcasts() const
{
    return Endpoint.SentFrames();
}

QStringList TWindowFixture::MemoLines() const
{
    const QString text = Memo()->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList TWindowFixture::TargetItems() const
{
    QStringList items;
    for (int row = 0; row < Targets()->count(); ++row)
        items << Targets()->item(row)->text();
    return items;
}

void TWindowFixture::SelectTargets(const QStringList &names)
{
    QListWidget *list = Targets();
    list->clearSelection();
    for (int row = 0; row < list->count(); ++row)
        list->item(row)->setSelected(names.contains(list->item(row)->text()));
}

void TWindowFixture::TypeEntry(const QString &text)
{
    Entry()->clear();
    QTest::keyClicks(Entry(), text);
}

void TWindowFixture::AdvanceTick(std::uint32_t ms)
{
    Tick.Advance(ms);
}

void TWindowFixture::RunPresenceTick()
{
    Window->Core().OnPresenceTick();
}

void TWindowFixture::ShowWindow()
{
    Window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    ProcessEvents();
}

void TWindowFixture::ProcessEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TMevMemo *TWindowFixture::Memo() const
{
    return Find<TMevMemo>(QStringLiteral("Memo1"));
}

QLineEdit *TWindowFixture::Entry() const
{
    return Find<QLineEdit>(QStringLiteral("EdMessage"));
}

TKelTimer *TWindowFixture::Timer() const
{
    return &Window->Core().PresenceTimer();
}

QMenu *TWindowFixture::TrayMenu() const
{
    return Find<QMenu>(QStringLiteral("Popup1"));
}

} // namespace corvella::testing
