#pragma once

#include "core/ArrivalSigns.h"
#include "core/ChatCore.h"

#include <QIcon>
#include <QMainWindow>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QSplitter;

namespace corvella {
class ISettingsStore;
class ITickSource;
class IUdpEndpoint;
class TKelTimer;
struct TMenuEntry;
struct TMessageBox;
} // namespace corvella

namespace corvella::qt {

class IBeeper;
class IDialogs;
class INotifier;
class IShell;
class ITrayIcon;
class TMevMemo;
class TAnchors;

// The services the window runs on: the real ones in main, fakes in tests.
// Not owned; they must outlive the window.
struct TWindowServices
{
    IUdpEndpoint *Endpoint = nullptr;
    ITickSource *Tick = nullptr;
    ISettingsStore *Settings = nullptr;
    ITrayIcon *Tray = nullptr;
    IDialogs *Dialogs = nullptr;
    IShell *Shell = nullptr;
    IBeeper *Beeper = nullptr;
    INotifier *Notifier = nullptr;   // none: no desktop notifications
};

// The Qt front-end's window over the chat core: it shows what the core
// says and turns the core's results into boxes. Controls carry their names
// as object names (findChild<...>("ListBox1")), menu actions too.
class TFUdpChat final : public QMainWindow, private IChatView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFUdpChat)

public:
    // Builds the layout and runs FormCreate.
    explicit TFUdpChat(const TWindowServices &services, QWidget *parent = nullptr);
    ~TFUdpChat() override;

    // True when start-up failed ("Cannot open socket"): the program ends.
    bool StartFailed() const;

    // Handlers, public so that tests drive them the way the toolkit does;
    // tests reach the chat's own (incoming, presence) through Core().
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
    void mnuNotifyClick();
    void mnuExitClick();
    void mnuCopyMessagesClick();
    void mnuClearClick();
    void mnuManualClick();
    void mnuAboutClick();

    // Read-only views for tests and benchmarks.
    TChatCore &Core();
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
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the core asks of the window.
    void AppendLines(const std::vector<TShownLine> &lines) override;
    void InsertTarget(int row, const std::string &name, const std::string &address) override;
    void RemoveTarget(int row) override;
    void RestoreWindow() override;
    void Beep() override;
    void PreferenceChanged(TPreference preference, bool on) override;

    void BuildLayout();
    void BuildMenus();
    void BuildMenu(QMenuBar *bar, QMenu *top, std::span<const TMenuEntry> rows, bool tray);
    void RunCommand(const TMenuEntry &entry);
    void WireEvents();
    void FormCreate();
    void FormClose();
    void ShowSendResult(const TSendResult &result);
    void ShowBox(const TMessageBox &box);
    void TrayAvailability(bool available);
    // The tray icon's unread mark and hint, as the arrival signs stand.
    // markChanges: the mark comes or goes, else only the count.
    void ShowUnread(bool markChanges);
    // The unread count changed, the mark stays: the hint follows, at most
    // once every kHintDelayMs.
    void CountChanged();
    bool ShownAndActive() const;
    // The user may be looking at the window now: what was unread is read.
    void SeenAgain();
    void PlaceWindow();

    TWindowServices m_services;
    bool m_startFailed = false;
    bool m_closed = false;   // FormClose has run: a second close sends nothing
    bool m_hiddenInTray = false;   // hidden by minimizing, with only the tray icon left
    TArrivalSigns m_signs;
    bool m_hintPending = false;   // the hint's count follows shortly
    std::uint32_t m_hintShown = 0;   // tick of the hint's last change
    QString m_caption;
    QIcon m_markedIcon;
    // Posted calls from the core's threads run in this object's thread; it
    // outlives the core, whose end abandons everything it posts.
    std::unique_ptr<QObject> m_postContext;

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

    // Menus (owned by the window), built from the core's tables; the
    // tray's default item shows only while the window is hidden.
    QMenu *Popup1 = nullptr;
    QAction *mnuRestore = nullptr;

    // Destroyed first, while every control still exists.
    std::unique_ptr<TChatCore> m_core;
};

} // namespace corvella::qt
