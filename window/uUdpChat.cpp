#include "window/uUdpChat.h"

#include "components/KelTimer.h"
#include "components/MevMemo.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/SettingsStore.h"
#include "platform/Shell.h"
#include "platform/TickSource.h"
#include "platform/TrayIcon.h"
#include "platform/UdpEndpoint.h"
#include "platform/UiDatagramQueue.h"
#include "platform/UiHandOver.h"
#include "window/Anchors.h"
#include "window/EntryFilter.h"
#include "wire/Frame.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitter>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace corvella {

namespace {

constexpr QSize kClientDesignSize(468, 259);
constexpr QSize kMinimumSize(400, 140);
constexpr int kItemHeight = 13;
constexpr int kDesignMaxLength = 896;
constexpr int kEntryReserve = 192;   // room in the buffer for the frame around the text
constexpr std::uint32_t kPresenceIntervalMs = 1500;
constexpr std::uint32_t kSendSpacingMs = 1000;
// What may wait for the user-interface thread (some seconds of a flood from
// one fast sender), and what one turn takes before painting and input get
// theirs.
constexpr std::size_t kReadQueueBytes = 16 * 1024 * 1024;
constexpr std::size_t kReadTurnDatagrams = 2048;

const QColor kSkyBlue(166, 202, 240);
const QColor kLightGray(238, 238, 238);
const QColor kGray(128, 128, 128);

const QString kPublicItem = QStringLiteral("- Public -");
const QString kAlwaysOnTopValue = QStringLiteral("Always On Top");
const QString kHideWhenMinimizedValue = QStringLiteral("Hide When Minimized");
const QString kBeepValue = QStringLiteral("OMA Beep");
const QString kActivateValue = QStringLiteral("OMA Activate Form");

QString FromBytes(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string ToBytes(const QString &text)
{
    return text.toLatin1().toStdString();
}

// Every character of code 32 or less counts as blank, control characters too.
std::string TrimBlanks(const std::string &text)
{
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

QIcon ApplicationIcon()
{
    // Title bar, task bar and tray sizes; desktops take larger ones from the
    // installed icon theme. A 256 px image would stay decoded all along (0.6 MiB).
    QIcon icon;
    for (const int size : {16, 32, 48, 64})
        icon.addFile(QStringLiteral(":/icons/corvella-%1.png").arg(size), QSize(size, size));
    return icon;
}

// Rows of the target list are exactly one fixed height.
class TItemHeightDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight};
    }
};

QFrame *NewPanel(QWidget *parent, const QString &name)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::NoFrame);
    return panel;
}

QLabel *NewLabel(QWidget *parent, const QString &name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(4, 2);
    label->adjustSize();
    // On the fixed sky blue, whatever the theme's text colour.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

// A single-pixel black outline on a light gray face: the flat look.
void MakeFlatBox(QFrame *frame)
{
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Base, kLightGray);
    palette.setColor(QPalette::WindowText, Qt::black);
    // A fixed face needs the fixed text colour: a dark theme's light text
    // would be unreadable on it.
    palette.setColor(QPalette::Text, Qt::black);
    frame->setPalette(palette);
}

QAction *NewItem(QMenu *menu, const QString &name, const QString &text, bool checkable = false,
                 bool checked = false)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(name);
    action->setCheckable(checkable);
    action->setChecked(checked);
    return action;
}

QAction *NewSeparator(QMenu *menu, const QString &name)
{
    QAction *action = menu->addSeparator();
    action->setObjectName(name);
    return action;
}

QMenu *NewSubMenu(QMenu *parent, const QString &name, const QString &text)
{
    QMenu *menu = parent->addMenu(text);
    menu->setObjectName(name);
    return menu;
}

} // namespace

TFUdpChat::TFUdpChat(const TChatServices &services, QWidget *parent)
    : QMainWindow(parent),
      m_services(services),
      m_localHostName(services.Endpoint->LocalHostName()),
      m_readQueue(std::make_shared<TUiDatagramQueue>(
          [this](const std::vector<TDatagram> &datagrams) { HandleDatagrams(datagrams); },
          kReadQueueBytes, kReadTurnDatagrams)),
      m_sweepHandOver(std::make_unique<TUiHandOver>())
{
    BuildLayout();
    BuildMenus();
    m_roster = std::make_unique<TRoster>(ListBox1);
    m_roster->SetLocalHostName(m_localHostName);

    m_timerOwner = std::make_unique<TKelTimer>(this);
    Timer1 = m_timerOwner.get();
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetInterval(kPresenceIntervalMs);
    Timer1->SetOnTimer([this](TKelTimer *sender) { Timer1Timer(sender); });

    WireEvents();
    FormCreate();
}

TFUdpChat::~TFUdpChat()
{
    // Background threads first, while every control still exists; the
    // hand-over is abandoned before the joins, since a thread waiting on
    // this thread could never be joined, and the read queue so that nothing
    // queued reaches a window on its way out.
    m_readQueue->Abandon();
    m_sweepHandOver->Abandon();
    {
        // Timer1 keeps pointing at the timer until its worker has ended.
        const std::unique_ptr<TKelTimer> timer = std::move(m_timerOwner);
    }
    Timer1 = nullptr;
    m_services.Endpoint->Deactivate();
    m_services.Endpoint->SetOnUDPRead({});
    m_services.Tray->SetOnDblClick({});
    m_services.Tray->SetVisible(false);
    m_services.Tray->SetPopupMenu(nullptr);
}

bool TFUdpChat::StartFailed() const
{
    return m_startFailed;
}

void TFUdpChat::BuildLayout()
{
    setObjectName(QStringLiteral("FUdpChat"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    // The tray menu and the boxes owned by the window use its font as well.
    setAttribute(Qt::WA_WindowPropagation);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("ClientArea"));
    m_client->setAutoFillBackground(true);
    QPalette sky = m_client->palette();
    sky.setColor(QPalette::Window, kSkyBlue);
    m_client->setPalette(sky);
    m_client->resize(kClientDesignSize);
    setCentralWidget(m_client);

    Panel1 = NewPanel(m_client, QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(0, 0, kClientDesignSize.width(), 2);

    Panel2 = NewPanel(m_client, QStringLiteral("Panel2"));
    Panel2->setGeometry(4, 4, 459, 229);

    Splitter1 = new QSplitter(Qt::Horizontal, Panel2);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setGeometry(0, 0, 459, 229);
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);

    Panel4 = NewPanel(Splitter1, QStringLiteral("Panel4"));
    Panel4->setMinimumWidth(80);
    Panel3 = NewPanel(Splitter1, QStringLiteral("Panel3"));
    Panel3->setMinimumWidth(80);
    Splitter1->addWidget(Panel4);
    Splitter1->addWidget(Panel3);
    // Panel4 takes every change of width; Panel3 only moves with the splitter.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({355, 99});

    Label1 = NewLabel(Panel4, QStringLiteral("Label1"), QStringLiteral("Messages :"));
    Memo1 = new TMevMemo(Panel4);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 18, 355, 211);
    Memo1->setReadOnly(true);
    // Nothing in a read-only log can be undone; an undo history would keep
    // every line's insertion (and, after Clear, every cleared line) alive.
    Memo1->setUndoRedoEnabled(false);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setFocusPolicy(Qt::ClickFocus);
    Memo1->viewport()->setCursor(Qt::ArrowCursor);
    MakeFlatBox(Memo1);

    Label2 = NewLabel(Panel3, QStringLiteral("Label2"), QStringLiteral("Targets :"));
    ListBox1 = new QListWidget(Panel3);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(0, 18, 99, 211);
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setItemDelegate(new TItemHeightDelegate(ListBox1));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSortingEnabled(false);   // the roster keeps the order itself
    MakeFlatBox(ListBox1);
    ListBox1->addItem(kPublicItem);

    EdMessage = new QLineEdit(m_client);
    EdMessage->setObjectName(QStringLiteral("EdMessage"));
    EdMessage->setGeometry(4, 237, 402, 19);
    EdMessage->setMaxLength(kDesignMaxLength);
    TEntryFilter::Install(EdMessage);
    // The background is fixed, so is the text colour that goes with it.
    EdMessage->setStyleSheet(QStringLiteral("QLineEdit#EdMessage { background-color: rgb(238, 238, 238); "
                                            "color: black; border: 1px solid black; }"));

    Shape1 = new QFrame(m_client);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(412, 237, 51, 19);
    Shape1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Shape1->setLineWidth(1);
    Shape1->setAutoFillBackground(true);
    QPalette shape = Shape1->palette();
    shape.setColor(QPalette::Window, kGray);
    shape.setColor(QPalette::WindowText, Qt::black);
    Shape1->setPalette(shape);
    Shape1->setAttribute(Qt::WA_TransparentForMouseEvents);

    LbSend = new QLabel(QStringLiteral("Send"), m_client);
    LbSend->setObjectName(QStringLiteral("LbSend"));
    LbSend->setGeometry(418, 240, 40, 13);
    LbSend->setAlignment(Qt::AlignCenter);
    QFont sendFont(QStringLiteral("MS Sans Serif"));
    sendFont.setPixelSize(11);
    sendFont.setBold(true);
    LbSend->setFont(sendFont);
    LbSend->setAutoFillBackground(true);
    QPalette send = LbSend->palette();
    send.setColor(QPalette::Window, kGray);
    send.setColor(QPalette::WindowText, Qt::black);
    LbSend->setPalette(send);
    LbSend->setCursor(Qt::PointingHandCursor);
    LbSend->raise();

    m_clientAnchors = new TAnchors(m_client, kClientDesignSize);
    m_clientAnchors->Add(Panel1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    m_clientAnchors->Add(Panel2, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    m_clientAnchors->Add(EdMessage, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    m_clientAnchors->Add(Shape1, Qt::RightEdge | Qt::BottomEdge);
    m_clientAnchors->Add(LbSend, Qt::RightEdge | Qt::BottomEdge);
    m_panel2Anchors = new TAnchors(Panel2, QSize(459, 229));
    m_panel2Anchors->Add(Splitter1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    m_panel4Anchors = new TAnchors(Panel4, QSize(355, 229));
    m_panel4Anchors->Add(Memo1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    m_panel3Anchors = new TAnchors(Panel3, QSize(99, 229));
    m_panel3Anchors->Add(ListBox1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);

    // The entry comes first in the tab order and has the focus at start.
    setTabOrder(EdMessage, ListBox1);
    EdMessage->setFocus();
}

void TFUdpChat::BuildMenus()
{
    QMenuBar *Menu1 = menuBar();
    Menu1->setObjectName(QStringLiteral("Menu1"));

    mnuApplication = Menu1->addMenu(QStringLiteral("Application"));
    mnuApplication->setObjectName(QStringLiteral("mnuApplication"));
    mnuAlwaysOnTop = NewItem(mnuApplication, QStringLiteral("mnuAlwaysOnTop"),
                             QStringLiteral("Always On Top"), true);
    mnuMinimize = NewItem(mnuApplication, QStringLiteral("mnuMinimize"),
                          QStringLiteral("Hide When Minimized"), true);
    mnuOnArrival = NewSubMenu(mnuApplication, QStringLiteral("mnuOnArrival"),
                              QStringLiteral("On Message Arrival"));
    mnuBeep = NewItem(mnuOnArrival, QStringLiteral("mnuBeep"), QStringLiteral("Beep"), true, true);
    mnuActivate = NewItem(mnuOnArrival, QStringLiteral("mnuActivate"),
                          QStringLiteral("Activate Form"), true);
    N1 = NewSeparator(mnuApplication, QStringLiteral("N1"));
    mnuExit = NewItem(mnuApplication, QStringLiteral("mnuExit"), QStringLiteral("Exit Corvella"));

    mnuEdit = Menu1->addMenu(QStringLiteral("Edit"));
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    mnuCopyMessages = NewItem(mnuEdit, QStringLiteral("mnuCopyMessages"),
                              QStringLiteral("Copy Messages"));
    N2 = NewSeparator(mnuEdit, QStringLiteral("N2"));
    mnuClear = NewItem(mnuEdit, QStringLiteral("mnuClear"), QStringLiteral("Clear Messages"));

    mnuHelp = Menu1->addMenu(QStringLiteral("Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuManual = NewItem(mnuHelp, QStringLiteral("mnuManual"), QStringLiteral("User Manual"));
    N4 = NewSeparator(mnuHelp, QStringLiteral("N4"));
    mnuAbout = NewItem(mnuHelp, QStringLiteral("mnuAbout"), QStringLiteral("About"));

    Popup1 = new QMenu(this);
    Popup1->setObjectName(QStringLiteral("Popup1"));
    mnuAlwaysOnTop1 = NewItem(Popup1, QStringLiteral("mnuAlwaysOnTop1"),
                              QStringLiteral("Always On Top"), true);
    mnuMinimize1 = NewItem(Popup1, QStringLiteral("mnuMinimize1"),
                           QStringLiteral("Hide When Minimized"), true);
    mnuOnArrival1 = NewSubMenu(Popup1, QStringLiteral("mnuOnArrival1"),
                               QStringLiteral("On Message Arrival"));
    mnuBeep1 = NewItem(mnuOnArrival1, QStringLiteral("mnuBeep1"), QStringLiteral("Beep"), true, true);
    mnuActivate1 = NewItem(mnuOnArrival1, QStringLiteral("mnuActivate1"),
                           QStringLiteral("Activate Form"), true);
    N3 = NewSeparator(Popup1, QStringLiteral("N3"));
    mnuRestore = NewItem(Popup1, QStringLiteral("mnuRestore"), QStringLiteral("Restore"));
    QFont bold = mnuRestore->font();
    bold.setBold(true);
    mnuRestore->setFont(bold);
    Popup1->setDefaultAction(mnuRestore);
    mnuExit1 = NewItem(Popup1, QStringLiteral("mnuExit1"), QStringLiteral("Exit Corvella"));

    // The window's own menus keep the system look; only the client area is sky blue.
    const int menuHeight = Menu1->sizeHint().height();
    resize(kClientDesignSize.width(), kClientDesignSize.height() + menuHeight);
    setMinimumSize(kMinimumSize);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFUdpChat::WireEvents()
{
    // A checkable item has already flipped itself when it reports the click;
    // the handlers flip the main item themselves, so the click's own flip is
    // undone first.
    const auto wirePreference = [this](QAction *action, void (TFUdpChat::*handler)()) {
        connect(action, &QAction::triggered, this, [this, action, handler](bool checked) {
            action->setChecked(!checked);
            (this->*handler)();
        });
    };
    wirePreference(mnuAlwaysOnTop, &TFUdpChat::mnuAlwaysOnTopClick);
    wirePreference(mnuAlwaysOnTop1, &TFUdpChat::mnuAlwaysOnTopClick);
    wirePreference(mnuMinimize, &TFUdpChat::mnuMinimizeClick);
    wirePreference(mnuMinimize1, &TFUdpChat::mnuMinimizeClick);
    wirePreference(mnuBeep, &TFUdpChat::mnuBeepClick);
    wirePreference(mnuBeep1, &TFUdpChat::mnuBeepClick);
    wirePreference(mnuActivate, &TFUdpChat::mnuActivateClick);
    wirePreference(mnuActivate1, &TFUdpChat::mnuActivateClick);

    connect(mnuExit, &QAction::triggered, this, &TFUdpChat::mnuExitClick);
    connect(mnuExit1, &QAction::triggered, this, &TFUdpChat::mnuExitClick);
    connect(mnuCopyMessages, &QAction::triggered, this, &TFUdpChat::mnuCopyMessagesClick);
    connect(mnuClear, &QAction::triggered, this, &TFUdpChat::mnuClearClick);
    connect(mnuManual, &QAction::triggered, this, &TFUdpChat::mnuManualClick);
    connect(mnuAbout, &QAction::triggered, this, &TFUdpChat::mnuAboutClick);
    connect(mnuRestore, &QAction::triggered, this, &TFUdpChat::TrayIcon1DblClick);
    connect(Popup1, &QMenu::aboutToShow, this, &TFUdpChat::Popup1Popup);

    // Not on modelReset, which the list's model also sends while the window is
    // being destroyed; the roster only inserts and removes rows.
    const auto countListed = [this] { m_listedPeers = ListBox1->count() - 1; };
    connect(ListBox1->model(), &QAbstractItemModel::rowsInserted, this, countListed);
    connect(ListBox1->model(), &QAbstractItemModel::rowsRemoved, this, countListed);

    EdMessage->installEventFilter(this);
    ListBox1->installEventFilter(this);
    Memo1->installEventFilter(this);
    LbSend->installEventFilter(this);

    m_services.Tray->SetPopupMenu(Popup1);
    m_services.Tray->SetOnDblClick([this] { TrayIcon1DblClick(); });

    // The listener queues what it receives and goes back to the socket; the
    // lambda holds its own share of the queue, which after Abandon takes
    // nothing and never reaches the window.
    const std::shared_ptr<TUiDatagramQueue> queue = m_readQueue;
    // The copy's own presence frame comes back every 1.5 s and changes
    // nothing (the local host is never listed): the user-interface thread is
    // not woken for it.
    const std::string ownPresence = SeptetPack(std::string(kMagicWord) + "|S|" + m_localHostName);
    m_services.Endpoint->SetOnUDPRead(
        [queue, ownPresence](const std::vector<TDatagram> &burst) {
            const auto isOwnPresence = [&](const TDatagram &datagram) {
                return datagram.Data == ownPresence;
            };
            if (std::none_of(burst.begin(), burst.end(), isOwnPresence)) {
                queue->Push(burst);
                return;
            }
            std::vector<TDatagram> others;
            std::remove_copy_if(burst.begin(), burst.end(), std::back_inserter(others), isOwnPresence);
            if (!others.empty())
                queue->Push(others);
        });
}

void TFUdpChat::HandleDatagrams(const std::vector<TDatagram> &datagrams)
{
    // One at a time and in order, as they arrived; only the log's update is
    // gathered into one edit for the turn.
    m_gatheringLog = true;
    for (const TDatagram &datagram : datagrams) {
        try {
            UDPServerUDPRead(datagram.Data, datagram.PeerAddress);
        } catch (...) {
            // ends the handling of this one datagram, whatever was thrown
        }
    }
    m_gatheringLog = false;
    if (m_gatheredLog.isEmpty())
        return;
    // Joined with the paragraph separator, not a line feed: a line ending in
    // a carriage return would take a line feed after it as part of one
    // "\r\n" break, and two lines would run together.
    const QString lines = m_gatheredLog.join(QChar(QChar::ParagraphSeparator));
    m_gatheredLog.clear();
    Memo1->appendPlainText(lines);
}

void TFUdpChat::AppendToLog(const QString &line)
{
    if (m_gatheringLog)
        m_gatheredLog.append(line);
    else
        Memo1->appendPlainText(line);
}

void TFUdpChat::FormCreate()
{
    try {
        m_services.Endpoint->Activate();
        BroadcastFrame("|C|TEST|||");
    } catch (const std::exception &) {
        // Nothing must arrive while the box is open: the program is ending.
        m_services.Endpoint->Deactivate();
        m_services.Dialogs->ShowMessage(this, QStringLiteral("Cannot open socket"),
                                        QStringLiteral("Error"), TMessageIcon::Error);
        m_startFailed = true;
        return;
    }

    EdMessage->setMaxLength(m_services.Endpoint->BufferSize() - kEntryReserve);

    const QString caption = QStringLiteral("Corvella - ") + FromBytes(m_localHostName);
    // The window title is also what the task bar shows. The application's
    // display name is left alone: Qt would append it to every message box's
    // caption ("About — Corvella - PC7").
    setWindowTitle(caption);
    m_services.Tray->SetHint(caption);

    setWindowIcon(ApplicationIcon());
    m_services.Tray->SetIcon(windowIcon());
    m_services.Tray->SetVisible(true);

    ListBox1->setCurrentRow(0);

    LoadSettings();
}

void TFUdpChat::FormClose()
{
    // The window closes whatever fails here; the user is told what did.
    QStringList failures;
    try {
        BroadcastFrame("|X|" + m_localHostName);
    } catch (const std::exception &error) {
        failures << QStringLiteral("The other copies could not be told that this one is leaving (%1).")
                        .arg(QString::fromLocal8Bit(error.what()));
    }
    {
        // Sent or not, this copy has left: the presence timer, which the
        // broadcast restarted, must not announce it again while a box is
        // open or the program is ending.
        const std::lock_guard lock(m_broadcastLock);
        m_left = true;
        Timer1->SetEnabled(false);
    }
    SaveSettings(failures);
    if (!failures.isEmpty())
        m_services.Dialogs->ShowMessage(
            this, QStringLiteral("Corvella is closing, but:\n") + failures.join(QLatin1Char('\n')),
            QStringLiteral("Error"), TMessageIcon::Error);
}

void TFUdpChat::closeEvent(QCloseEvent *event)
{
    if (!m_startFailed && !m_closed) {
        m_closed = true;
        FormClose();
    }
    event->accept();
    Q_EMIT Closed();
}

void TFUdpChat::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // Deferred: hiding inside the state change confuses some window managers.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized() && m_services.Tray->MinimizeToTray() && m_services.Tray->IsAvailable())
            hide();
    });
}

bool TFUdpChat::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress
        && (watched == EdMessage || watched == ListBox1 || watched == Memo1)) {
        EdMessageKeyDown(static_cast<QKeyEvent *>(event)->key());
        return false;   // examined, never consumed
    }
    if (watched == LbSend) {
        switch (event->type()) {
        case QEvent::Enter:
            LbSendMouseEnter();
            break;
        case QEvent::Leave:
            LbSendMouseLeave();
            break;
        case QEvent::MouseButtonRelease: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && LbSend->rect().contains(mouse->position().toPoint()))
                LbSendClick();
            break;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFUdpChat::BroadcastFrame(const std::string &s)
{
    std::string text(kMagicWord);
    text += s;
    const std::lock_guard lock(m_broadcastLock);
    if (m_left)
        return;
    m_services.Endpoint->Broadcast(SeptetPack(text), m_services.Endpoint->DefaultPort());
    // Restarts the presence wait: no tick comes sooner than an interval after a broadcast.
    Timer1->SetEnabled(true);
}

void TFUdpChat::TrayIcon1DblClick()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TFUdpChat::TogglePreference(TPreference preference)
{
    QAction *main = nullptr;
    QAction *twin = nullptr;
    switch (preference) {
    case TPreference::AlwaysOnTop:
        main = mnuAlwaysOnTop;
        twin = mnuAlwaysOnTop1;
        break;
    case TPreference::HideWhenMinimized:
        main = mnuMinimize;
        twin = mnuMinimize1;
        break;
    case TPreference::Beep:
        main = mnuBeep;
        twin = mnuBeep1;
        break;
    case TPreference::Activate:
        main = mnuActivate;
        twin = mnuActivate1;
        break;
    }
    main->setChecked(!main->isChecked());
    twin->setChecked(main->isChecked());
    if (preference == TPreference::AlwaysOnTop)
        ApplyOnTop();
    else if (preference == TPreference::HideWhenMinimized)
        ApplyHideWhenMinimized();
}

void TFUdpChat::ApplyOnTop()
{
    SetWindowTopmost(this, mnuAlwaysOnTop->isChecked());
}

void TFUdpChat::ApplyHideWhenMinimized()
{
    m_services.Tray->SetMinimizeToTray(mnuMinimize->isChecked());
}

void TFUdpChat::LoadSettings()
{
    ISettingsStore &store = *m_services.Settings;
    if (store.OpenKey()) {
        try {
            // The menus hold the defaults, so each toggle sets the stored value.
            if (store.ReadInteger(kAlwaysOnTopValue) != 0)
                TogglePreference(TPreference::AlwaysOnTop);
            if (store.ReadInteger(kHideWhenMinimizedValue) != 0)
                TogglePreference(TPreference::HideWhenMinimized);
            if (store.ReadInteger(kBeepValue) == 0)
                TogglePreference(TPreference::Beep);
            if (store.ReadInteger(kActivateValue) != 0)
                TogglePreference(TPreference::Activate);
        } catch (const std::exception &) {
            // a missing or unreadable value ends the reading; the rest keep their defaults
        }
        store.CloseKey();
    }
    ApplyHideWhenMinimized();
    ApplyOnTop();
}

void TFUdpChat::SaveSettings(QStringList &failures)
{
    ISettingsStore &store = *m_services.Settings;
    if (!store.OpenKey())
        return;
    const std::pair<const QString &, const QAction *> values[] = {
        {kAlwaysOnTopValue, mnuAlwaysOnTop},
        {kHideWhenMinimizedValue, mnuMinimize},
        {kBeepValue, mnuBeep},
        {kActivateValue, mnuActivate},
    };
    // Every value that can be written is written, whatever failed before it.
    for (const auto &[name, item] : values) {
        try {
            store.WriteInteger(name, item->isChecked() ? 1 : 0);
        } catch (const std::exception &error) {
            failures << QStringLiteral("The setting \"%1\" could not be saved (%2).")
                            .arg(name, QString::fromLocal8Bit(error.what()));
        }
    }
    store.CloseKey();
}

void TFUdpChat::UDPServerUDPRead(const std::string &data, const std::string &peerAddress)
{
    if (data.empty() || m_startFailed)
        return;
    const TFrameFields fields = SplitFrame(SeptetUnpack(data));
    if (fields[0] != kMagicWord)
        return;
    const std::string &kind = fields[1];
    if (kind == "M")
        HandleChatLine(fields, peerAddress);
    else if (kind == "S")
        RefreshHost(fields[2]);
    else if (kind == "X")
        RemoveHost(fields[2]);
    else if (kind == "C" && fields[2] == "RESTORE")
        TrayIcon1DblClick();
}

void TFUdpChat::HandleChatLine(const TFrameFields &fields,
                               const std::string &peerAddress)
{
    const std::string &sender = fields[3];
    const std::string &targets = fields[4];
    const std::string &text = fields[5];

    const std::optional<std::int32_t> number = ParseFrameNumber(fields[2]);
    if (!number)
        return;
    // Keyed on the address, not the name: a datagram that arrives twice in a row shows once.
    if (*number == m_lastShownNumber && peerAddress == m_lastShownAddress)
        return;
    if (sender != m_localHostName && !targets.empty()
        && targets.find(' ' + m_localHostName + ' ') == std::string::npos)
        return;
    if (mnuActivate->isChecked())
        TrayIcon1DblClick();
    RefreshHost(sender);
    const std::string name = targets.empty() ? sender : '~' + sender;
    AppendToLog(FromBytes(name + ": " + text));
    m_lastShownNumber = *number;
    m_lastShownAddress = peerAddress;
    if (mnuBeep->isChecked())
        m_services.Beeper->Beep();
}

void TFUdpChat::Timer1Timer(TKelTimer *)
{
    BroadcastFrame("|S|" + m_localHostName);
    // With no peer listed the sweep can remove nothing, so the user-interface
    // thread is left asleep; a peer listed since the count was read was heard
    // just now and is not due.
    if (m_listedPeers.load() == 0)
        return;
    // The roster and the list belong to the user-interface thread.
    m_sweepHandOver->Run([this] {
        try {
            m_roster->Sweep(m_services.Tick->Now());
        } catch (const std::exception &) {
            // this sweep only; the next tick sweeps again
        }
    });
}

void TFUdpChat::RefreshHost(const std::string &name)
{
    m_roster->RefreshHost(name, m_services.Tick->Now());
}

void TFUdpChat::RemoveHost(const std::string &name)
{
    m_roster->RemoveHost(name);
}

void TFUdpChat::LbSendClick()
{
    EdMessage->setFocus();
    const QString typed = EdMessage->text();
    const std::string text = TrimBlanks(ToBytes(typed));
    if (text.empty())
        return;

    if (m_services.Tick->Now() - m_lastSendTime < kSendSpacingMs) {
        m_services.Dialogs->ShowMessage(
            this, QStringLiteral("Please wait for a second before sending another message."),
            QStringLiteral("Send Failed"), TMessageIcon::Warning);
        return;
    }

    std::string targets;
    if (!ListBox1->item(0)->isSelected()) {
        targets = " ";
        for (int row = 1; row < ListBox1->count(); ++row) {
            const QListWidgetItem *item = ListBox1->item(row);
            if (item->isSelected())
                targets += ToBytes(item->text()) + ' ';
        }
        if (targets == " ") {
            m_services.Dialogs->ShowMessage(this, QStringLiteral("Please select the target..."),
                                            QStringLiteral("Send Failed"), TMessageIcon::Error);
            ListBox1->setFocus();
            return;
        }
    }

    const std::string frame = "|M|" + std::to_string(m_messageCounter) + '|' + m_localHostName + '|'
                              + targets + '|' + text;
    // Receivers drop a datagram longer than their buffer: such a line would be lost unseen.
    const std::string packed = SeptetPack(std::string(kMagicWord) + frame);
    if (packed.size() > static_cast<std::size_t>(m_services.Endpoint->BufferSize())) {
        m_services.Dialogs->ShowMessage(
            this,
            QStringLiteral("The message is too long for the chosen targets. "
                           "Shorten it or choose fewer targets."),
            QStringLiteral("Send Failed"), TMessageIcon::Warning);
        return;
    }

    try {
        BroadcastFrame(frame);
    } catch (const std::exception &error) {
        ReportError(error);
        return;
    }
    m_lastSendTime = m_services.Tick->Now();
    m_lastSentText = typed;
    ++m_messageCounter;
    EdMessage->clear();
}

void TFUdpChat::ReportError(const std::exception &error)
{
    m_services.Dialogs->ShowMessage(this, QString::fromLocal8Bit(error.what()),
                                    QStringLiteral("Error"), TMessageIcon::Error);
}

void TFUdpChat::EdMessageKeyDown(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        LbSendClick();
        break;
    case Qt::Key_Escape:
        EdMessage->clear();
        break;
    case Qt::Key_Up:
        EdMessage->setText(m_lastSentText);
        break;
    default:
        break;
    }
}

void TFUdpChat::LbSendMouseEnter()
{
    QPalette palette = LbSend->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    LbSend->setPalette(palette);
}

void TFUdpChat::LbSendMouseLeave()
{
    QPalette palette = LbSend->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    LbSend->setPalette(palette);
}

void TFUdpChat::Popup1Popup()
{
    mnuRestore->setVisible(!isVisible());
}

void TFUdpChat::mnuAlwaysOnTopClick()
{
    TogglePreference(TPreference::AlwaysOnTop);
}

void TFUdpChat::mnuMinimizeClick()
{
    TogglePreference(TPreference::HideWhenMinimized);
}

void TFUdpChat::mnuBeepClick()
{
    TogglePreference(TPreference::Beep);
}

void TFUdpChat::mnuActivateClick()
{
    TogglePreference(TPreference::Activate);
}

void TFUdpChat::mnuExitClick()
{
    close();
}

void TFUdpChat::mnuCopyMessagesClick()
{
    QGuiApplication::clipboard()->setText(Memo1->toPlainText());
}

void TFUdpChat::mnuClearClick()
{
    Memo1->clear();
}

QString TFUdpChat::InstalledManual()
{
    // <prefix>/bin/corvella -> <prefix>/share/corvella/manual.html
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/../share/corvella/manual.html"));
}

void TFUdpChat::mnuManualClick()
{
    // The current folder first (a copy run from its build or unpacked
    // folder), then the installed data folder.
    QString manual = QStringLiteral("manual.html");
    if (!m_services.Shell->FileExists(manual)) {
        manual = InstalledManual();
        if (!m_services.Shell->FileExists(manual)) {
            m_services.Dialogs->ShowMessage(this, QStringLiteral("Can not find file : 'manual.html'"),
                                            QStringLiteral("Help"), TMessageIcon::Error);
            return;
        }
    }
    if (!m_services.Shell->Open(this, QStringLiteral("Open"), manual, QString(), QString(), 0))
        m_services.Dialogs->ShowMessage(
            this,
            QStringLiteral("The user manual '%1' could not be opened: no program to show it is set up.")
                .arg(QDir::toNativeSeparators(manual)),
            QStringLiteral("Error"), TMessageIcon::Error);
}

void TFUdpChat::mnuAboutClick()
{
    m_services.Dialogs->ShowMessage(this, AboutText(), QStringLiteral("About"),
                                    TMessageIcon::Information);
}

QString TFUdpChat::AboutText() const
{
    const TFileVersion version = ReadFileVersion();
    return QStringLiteral("Corvella\n"
                          "A serverless chat for the local network\n\n"
                          "Version %1.%2\n"
                          "Copyright (C) 2026 The Corvella developers")
        .arg(version.Major)
        .arg(version.Minor);
}

const TRoster &TFUdpChat::Roster() const
{
    return *m_roster;
}

std::uint32_t TFUdpChat::MessageCounter() const
{
    return m_messageCounter;
}

} // namespace corvella
