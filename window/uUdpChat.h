#pragma once

#include "window/Roster.h"
#include "wire/Frame.h"

#include <QMainWindow>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
struct TDatagram;
class TKelTimer;
class TMevMemo;
class TAnchors;
class TUiDatagramQueue;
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
    // Where an installed copy keeps the user manual, from the executable's folder.
    static QString InstalledManual();

Q_SIGNALS:
    // The window has been closed (FormClose done). Closing a window that is
    // hidden in the tray does not end the toolkit's loop by itself, so the
    // program's entry ends it on this.
    void Closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class TPreference { AlwaysOnTop, HideWhenMinimized, Beep, Activate };

    void BuildLayout();
    void BuildMenus();
    void WireEvents();
    void FormCreate();
    void FormClose();
    void TogglePreference(TPreference preference);
    void ApplyOnTop();
    void ApplyHideWhenMinimized();
    void LoadSettings();
    void SaveSettings(QStringList &failures);
    void HandleChatLine(const TFrameFields &fields, const std::string &peerAddress);
    void HandleDatagrams(const std::vector<TDatagram> &datagrams);
    void AppendToLog(const QString &line);
    void ReportError(const std::exception &error);

    TChatServices m_services;
    std::string m_localHostName;
    bool m_startFailed = false;
    bool m_closed = false;   // FormClose has run: a second close sends nothing
    // Taken around every broadcast (user-interface thread and timer worker):
    // once the exit frame is out, m_left stops every later one, a presence
    // tick already under way included.
    std::mutex m_broadcastLock;
    bool m_left = false;

    // Chat state.
    std::uint32_t m_messageCounter = 0;
    std::int32_t m_lastShownNumber = 0;
    std::string m_lastShownAddress;
    // While a queued turn is handled, shown lines gather here and go to the
    // log in one edit at its end: laying out and repainting the log once per
    // line would be most of the cost of a busy network.
    bool m_gatheringLog = false;
    QStringList m_gatheredLog;
    std::uint32_t m_lastSendTime = 0;
    QString m_lastSentText;

    // Controls (owned by their Qt parents).
    QWidget *m_client = nullptr;
    QFrame *Panel1 = nullptr;
    QFrame *Panel2 = nullptr;
    QSplitter *Splitter1 = nullptr;
    QFrame *Panel4 = nullptr;
    QLabel *Label1 = nullptr;
    TMevMemo *Memo1 = nullptr;
    QFrame *Panel3 = nullptr;
    QLabel *Label2 = nullptr;
    QListWidget *ListBox1 = nullptr;
    QLineEdit *EdMessage = nullptr;
    QFrame *Shape1 = nullptr;
    QLabel *LbSend = nullptr;
    TAnchors *m_clientAnchors = nullptr;
    TAnchors *m_panel2Anchors = nullptr;
    TAnchors *m_panel4Anchors = nullptr;
    TAnchors *m_panel3Anchors = nullptr;

    // Menus (owned by the window).
    QMenu *mnuApplication = nullptr;
    QAction *mnuAlwaysOnTop = nullptr;
    QAction *mnuMinimize = nullptr;
    QMenu *mnuOnArrival = nullptr;
    QAction *mnuBeep = nullptr;
    QAction *mnuActivate = nullptr;
    QAction *N1 = nullptr;
    QAction *mnuExit = nullptr;
    QMenu *mnuEdit = nullptr;
    QAction *mnuCopyMessages = nullptr;
    QAction *N2 = nullptr;
    QAction *mnuClear = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *mnuManual = nullptr;
    QAction *N4 = nullptr;
    QAction *mnuAbout = nullptr;
    QMenu *Popup1 = nullptr;
    QAction *mnuAlwaysOnTop1 = nullptr;
    QAction *mnuMinimize1 = nullptr;
    QMenu *mnuOnArrival1 = nullptr;
    QAction *mnuBeep1 = nullptr;
    QAction *mnuActivate1 = nullptr;
    QAction *N3 = nullptr;
    QAction *mnuRestore = nullptr;
    QAction *mnuExit1 = nullptr;

    std::unique_ptr<TRoster> m_roster;
    // Rows of ListBox1 after "- Public -"; read by the timer's worker.
    std::atomic<int> m_listedPeers{0};

    // Abandoned first in the destructor, while every control still exists.
    // The read queue is shared with the endpoint's handler so that a push
    // still in flight there never touches a freed queue.
    std::shared_ptr<TUiDatagramQueue> m_readQueue;
    std::unique_ptr<TUiHandOver> m_sweepHandOver;
    std::unique_ptr<TKelTimer> m_timerOwner;   // also a Qt child, for findChild
    TKelTimer *Timer1 = nullptr;               // stays valid while the worker is joined
};

} // namespace corvella
