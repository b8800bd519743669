#pragma once

// Fake desktop services of the Qt front-end: a test sees every message box,
// every file opened, the tray and every beep.

#include "qt/Dialogs.h"
#include "qt/Notifier.h"
#include "qt/Shell.h"
#include "qt/TrayIcon.h"

#include <QIcon>
#include <QString>

#include <atomic>
#include <functional>
#include <set>
#include <vector>

namespace corvella::testing {

using namespace corvella::qt;

class TFakeTray final : public ITrayIcon
{
public:
    void SetIcon(const QIcon &icon) override { Icon = icon; }
    void SetHint(const QString &hint) override { HintText = hint; }
    QString Hint() const override { return HintText; }
    void SetVisible(bool visible) override { IsVisible = visible; }
    bool Visible() const override { return IsVisible; }
    void SetPopupMenu(QMenu *menu) override { Menu = menu; }
    void SetOnDblClick(std::function<void()> handler) override { DblClick = std::move(handler); }
    void SetMinimizeToTray(bool value) override { ToTray = value; }
    bool MinimizeToTray() const override { return ToTray; }
    bool IsAvailable() const override { return Available; }
    void SetOnAvailability(std::function<void(bool)> handler) override
    {
        AvailabilitySeen = std::move(handler);
    }
    // A notification area comes or goes, as the real icon reports it.
    void ChangeAvailable(bool available)
    {
        Available = available;
        if (AvailabilitySeen)
            AvailabilitySeen(available);
    }

    QIcon Icon;
    QString HintText;
    bool IsVisible = false;
    QMenu *Menu = nullptr;
    std::function<void()> DblClick;
    std::function<void(bool)> AvailabilitySeen;
    bool ToTray = false;
    bool Available = true;
};

class TFakeDialogs final : public IDialogs
{
public:
    struct TBox
    {
        QWidget *Owner = nullptr;
        QString Text;
        QString Caption;
        TMessageIcon Icon = TMessageIcon::Information;
    };

    void ShowMessage(QWidget *owner, const QString &text, const QString &caption,
                     TMessageIcon icon) override;

    std::vector<TBox> Boxes;
    // Runs inside ShowMessage, standing in for what happens while a modal box is open.
    std::function<void()> WhileOpen;
};

class TFakeShell final : public IShell
{
public:
    bool FileExists(const QString &path) const override { return Files.count(path) != 0; }
    bool Open(const QString &file) override;

    std::set<QString> Files;
    std::vector<QString> Opens;   // the files asked for, in order
    bool FailOpen = false;   // Open reports that the system could not open the file
};

class TFakeBeeper final : public IBeeper
{
public:
    void Beep() override { ++Beeps; }
    std::atomic<int> Beeps{0};
};

class TFakeNotifier final : public INotifier
{
public:
    struct TShown
    {
        QString Key;
        QString Summary;
        QString Body;
    };
    void Show(const QString &key, const QString &summary, const QString &body) override
    {
        Shown.push_back({key, summary, body});
    }
    void SetOnClicked(std::function<void()> handler) override { Clicked = std::move(handler); }

    std::vector<TShown> Shown;
    std::function<void()> Clicked;
};

} // namespace corvella::testing
