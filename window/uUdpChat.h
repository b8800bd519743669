#pragma once

#include "window/Roster.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QSplitter;

namespace corvella {

class IBeeper;
class IDialogs;
class IShell;
class ISettingsStore;
class ITickSource;
class ITrayIcon;
class IUdpEndpoint;
class TKelTimer;
class TMevMemo;
class TUiHandOver;

// The platform services the window runs on: the real ones in main, fakes in
// tests. Not owned; they must outlive the window.
struct TChatServices
{
    IUdpEndpoint *Endpoint = nullptr;
    ITickSource *Tick = nullptr;
    ISettingsStore *Settings = nullptr;
    ITrayIcon *Tray = nullptr;
    IDialogs *Dialogs = nullptr;
    IShell *Shell = nullptr;
    IBeeper *Beeper = nullptr;
};

// The one window: user interface and chat controller. Controls carry their
// names as object names (findChild<...>("ListBox1")), menu actions too.
class TFUdpChat final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFUdpChat)

public:
    // Builds the layout and runs FormCreate.
    explicit TFUdpChat(const TChatServices &services, QWidget *parent = nullptr);
    ~TFUdpChat() override;

    // True when start-up failed ("Cannot open socket"): the program ends.
    bool StartFailed() const;

    // Handlers, public so that tests drive them the way the toolkit does.
    void UDPServerUDPRead(const std::string &data, const std::string &peerAddress);
    void Timer1Timer(TKelTimer *sender);   // presence tick, worker thread
    void LbSendClick();
    void EdMessageKeyDown(int key);        // Qt::Key value
    void LbSendMouseEnter();
    void LbSendMouseLeave();
    void TrayIcon1DblClick();
    void Popup1Popup();
    void mnuAlwaysOnTopClick();
    void mnuMinimizeClick();
    void mnuBeepClick();
    void mnuActivateClick();
    void mnuExitClick();
    void mnuCopyMessagesClick();
    void mnuClearClick();
    void mnuManualClick();
    void mnuAboutClick();

    // Window operations.
    void BroadcastFrame(const std::string &s);
    void RefreshHost(const std::string &name);
    void RemoveHost(const std::string &name);

    // Read-only views for tests and benchmarks.
    const TRoster &Roster() const;
    std::uint32_t MessageCounter() const;
    QString AboutText() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // (the implementer's; see uUdpChat.cpp)
};

} // namespace corvella
