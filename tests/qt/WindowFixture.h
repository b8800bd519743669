#pragma once

// The main window on fakes: every platform service is a recorder, the tick
// moves only when a test moves it, and datagrams arrive when a test
// delivers them.

#include "fakes/Fakes.h"
#include "fakes/QtFakes.h"
#include "qt/uUdpChat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QMenu;

namespace corvella {
class TKelTimer;
}

namespace corvella::qt {
class TMevMemo;
}

namespace corvella::testing {

inline constexpr const char *kPeerAddress = "10.0.0.2";

// "Quelmarid|M|number|sender|targets|text"
std::string ChatFrame(const std::string &number, const std::string &sender,
                      const std::string &targets, const std::string &text);

class TWindowFixture : public ::testing::Test
{
protected:
    // Starts the window on the fakes as they are set up by then.
    void SetUp() override;
    void TearDown() override;

    void StartWindow();
    void DestroyWindow();
    TWindowServices Services();

    // Packs frameText (magic word included) and hands it to the window's
    // read handler on the calling thread, as if it came from address.
    void DeliverFrame(const std::string &frameText, const std::string &address = kPeerAddress);
    void DeliverChat(const std::string &number, const std::string &sender,
                     const std::string &targets, const std::string &text,
                     const std::string &address = kPeerAddress);
    // Every broadcast so far as frame text, magic word included.
    std::vector<std::string> Broadcasts() const;

    QStringList MemoLines() const;
    QStringList TargetItems() const;
    // Selects exactly the rows whose text is named ("- Public -" too).
    void SelectTargets(const QStringList &names);
    // Empties the entry, then types text key by key (through the filter).
    void TypeEntry(const QString &text);
    void AdvanceTick(std::uint32_t ms);
    // The presence tick on the calling thread, standing in for the worker:
    // broadcasts the S frame and sweeps at once.
    void RunPresenceTick();
    // Shows the window and lets it be laid out.
    void ShowWindow();
    static void ProcessEvents();

    template <typename T>
    T *Find(const QString &name) const { return Window->findChild<T *>(name); }
    QAction *Action(const QString &name) const { return Find<QAction>(name); }
    bool Checked(const QString &name) const { return Action(name)->isChecked(); }
    TMevMemo *Memo() const;
    QListWidget *Targets() const { return Find<QListWidget>(QStringLiteral("ListBox1")); }
    QLineEdit *Entry() const;
    TKelTimer *Timer() const;
    QMenu *TrayMenu() const;

    TFakeEndpoint Endpoint;
    TFakeTick Tick;
    TFakeSettings Settings;
    TFakeTray Tray;
    TFakeDialogs Dialogs;
    TFakeShell Shell;
    TFakeBeeper Beeper;
    TFakeNotifier Notifier;
    std::unique_ptr<TFUdpChat> Window;
};

// For tests that set the fakes up before the window starts: call StartWindow.
class TWindowBeforeStart : public TWindowFixture
{
protected:
    void SetUp() override {}
};

} // namespace corvella::testing
