#include "qt/uUdpChat.h"

#include "components/KelTimer.h"
#include "core/Presentation.h"
#include "qt/Anchors.h"
#include "qt/BoundedLog.h"
#include "qt/Desktop.h"
#include "qt/Dialogs.h"
#include "qt/EntryFilter.h"
#include "qt/LabelButton.h"
#include "qt/MevMemo.h"
#include "qt/Notifier.h"
#include "qt/Shell.h"
#include "qt/TrayIcon.h"
#include "qt/UnreadMark.h"
#include "core/WindowPlace.h"
#include "platform/TickSource.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace corvella::qt {

namespace {

constexpr const TDesignSizes &kDesign = kDesignSizes;

QColor Colour(TRgb rgb)
{
    return QColor(rgb.R, rgb.G, rgb.B);
}

const QColor kSkyBlue = Colour(kDesignColours.Window);
const QColor kLightGray = Colour(kDesignColours.Box);
const QColor kGray = Colour(kDesignColours.SendFace);
const QColor kBlack = Colour(kDesignColours.Text);
const QColor kWhite = Colour(kDesignColours.SendHover);

QSize Size(const TDesignRect &rect)
{
    return {rect.Width, rect.Height};
}

QRect Rect(const TDesignRect &rect)
{
    return {rect.X, rect.Y, rect.Width, rect.Height};
}

// Latin-1 maps each byte to the character of the same number, so no byte is rejected: 0xE9 becomes
// U+00E9. Passing the length keeps zero bytes inside the text and needs no terminator.
QString FromBytes(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Box texts may carry the system's own messages, in its encoding.
QString FromSystem(const std::string &text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The size is in pixels, not points, so the text keeps its proportion to the design rectangles,
// which are in pixels too, whatever the screen's DPI setting.
QFont DesignFont(const TDesignFont &design)
{
    QFont font(FromBytes(design.Face));
    font.setPixelSize(kDesign.FontHeight);
    font.setBold(design.Bold);
    return font;
}

// The reverse of FromBytes, exact only for characters up to U+00FF; Latin-1 has no place for
// others.
std::string ToBytes(const QString &text)
{
    return text.toLatin1().toStdString();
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

// The entry: a flat box with a one-pixel border in its text colour. Drawn
// here rather than by a style sheet, whose style object and parsed rules
// cost the window about 90 KiB; the pixels are the same.
class TEntryLine final : public QLineEdit
{
public:
    explicit TEntryLine(QWidget *parent) : QLineEdit(parent)
    {
        setFrame(false);
        setTextMargins(1, 1, 1, 1);   // inside the border
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLineEdit::paintEvent(event);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// Rows of the target list are exactly one fixed height.
class TItemHeightDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kDesign.ItemHeight};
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
    label->move(kDesign.LabelX, kDesign.LabelY);
    label->adjustSize();
    // On the fixed sky blue, whatever the theme's text colour.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kBlack);
    label->setPalette(palette);
    return label;
}

// A single-pixel black outline on a light gray face: the flat look.
void MakeFlatBox(QFrame *frame)
{
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
    QPalette palette = frame->palette();
    // Text and list controls paint their face from Base, while WindowText colours the outline of a
    // plain frame.
    palette.setColor(QPalette::Base, kLightGray);
    palette.setColor(QPalette::WindowText, kBlack);
    // A fixed face needs the fixed text colour: a dark theme's light text
    // would be unreadable on it.
    palette.setColor(QPalette::Text, kBlack);
    frame->setPalette(palette);
}

QAction *NewItem(QMenu *menu, const QString &name, const QString &text, bool checkable = false,
                 bool checked = false)
{
    QAction *action = menu->addAction(text);
    // PreferenceChanged finds the preference items again by this object name.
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


} // namespace

TFUdpChat::TFUdpChat(const TWindowServices &services, QWidget *parent)
    : QMainWindow(parent),
      m_services(services),
      m_postContext(std::make_unique<QObject>())
{
    BuildLayout();
    BuildMenus();
    // The function below captures this helper object, not the window. Calls may come from another
    // thread; the queued connection runs them on the thread the helper lives in, and destroying
    // the helper drops those still waiting.
    QObject *context = m_postContext.get();
    m_core = std::make_unique<TChatCore>(TChatServices{
        services.Endpoint, services.Tick, services.Settings, this,
        [context](std::function<void()> fn) {
            QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
        }});
    WireEvents();
    FormCreate();
}

TFUdpChat::~TFUdpChat()
{
    // The core first, while every control still exists: it abandons what it
    // hands over and joins its threads.
    m_core.reset();
    if (m_services.Notifier != nullptr)
        m_services.Notifier->SetOnClicked({});
    m_services.Tray->SetOnDblClick({});
    m_services.Tray->SetVisible(false);
    m_services.Tray->SetPopupMenu(nullptr);
}

// The constructor returns normally even when the core could not start, so the creator has to ask
// here before it shows the window.
bool TFUdpChat::StartFailed() const
{
    return m_startFailed;
}

void TFUdpChat::BuildLayout()
{
    setObjectName(QStringLiteral("FUdpChat"));
    setFont(DesignFont(kWindowFont));
    // The tray menu and the boxes owned by the window use its font as well.
    setAttribute(Qt::WA_WindowPropagation);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("ClientArea"));
    m_client->setAutoFillBackground(true);
    QPalette sky = m_client->palette();
    sky.setColor(QPalette::Window, kSkyBlue);
    m_client->setPalette(sky);
    const QSize clientSize(kDesign.ClientWidth, kDesign.ClientHeight);
    m_client->resize(clientSize);
    setCentralWidget(m_client);

    Panel1 = NewPanel(m_client, QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(0, 0, kDesign.ClientWidth, kDesign.SeparatorHeight);

    Panel2 = NewPanel(m_client, QStringLiteral("Panel2"));
    Panel2->setGeometry(Rect(kDesign.Panel2));

    Splitter1 = new QSplitter(Qt::Horizontal, Panel2);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setGeometry(QRect(QPoint(0, 0), Size(kDesign.Panel2)));
    Splitter1->setHandleWidth(kDesign.SplitterWidth);
    Splitter1->setChildrenCollapsible(false);

    Panel4 = NewPanel(Splitter1, QStringLiteral("Panel4"));
    Panel4->setMinimumWidth(kDesign.MinimumPane);
    Panel3 = NewPanel(Splitter1, QStringLiteral("Panel3"));
    Panel3->setMinimumWidth(kDesign.MinimumPane);
    Splitter1->addWidget(Panel4);
    Splitter1->addWidget(Panel3);
    // Panel4 takes every change of width; Panel3 only moves with the splitter.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({kDesign.Memo1.Width, kDesign.Panel3Width});

    Label1 = NewLabel(Panel4, QStringLiteral("Label1"), FromBytes(kLogLabel));
    Memo1 = new TMevMemo(Panel4);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(Rect(kDesign.Memo1));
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
    Memo1->setAccessibleName(QStringLiteral("Messages"));
    Memo1->setAccessibleDescription(QStringLiteral("The lines that reached this computer, the newest last"));
    Label1->setBuddy(Memo1);

    Label2 = NewLabel(Panel3, QStringLiteral("Label2"), FromBytes(kTargetsLabel));
    ListBox1 = new QListWidget(Panel3);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(Rect(kDesign.ListBox1));
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setItemDelegate(new TItemHeightDelegate(ListBox1));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSortingEnabled(false);   // the roster keeps the order itself
    MakeFlatBox(ListBox1);
    ListBox1->addItem(FromBytes(std::string(kPublicTarget)));
    ListBox1->setAccessibleName(QStringLiteral("Targets"));
    ListBox1->setAccessibleDescription(
        QStringLiteral("Who the line goes to: - Public - for everybody, or the selected hosts"));
    Label2->setBuddy(ListBox1);

    EdMessage = new TEntryLine(m_client);
    EdMessage->setObjectName(QStringLiteral("EdMessage"));
    EdMessage->setGeometry(Rect(kDesign.EdMessage));
    EdMessage->setMaxLength(kEntryDesignLimit);
    TEntryFilter::Install(EdMessage);
    // The background is fixed, so is the text colour that goes with it.
    QPalette entry = EdMessage->palette();
    entry.setColor(QPalette::Base, kLightGray);
    entry.setColor(QPalette::Text, kBlack);
    EdMessage->setPalette(entry);
    EdMessage->setAccessibleName(QStringLiteral("Message"));
    EdMessage->setAccessibleDescription(QStringLiteral(
        "The line to send: Enter sends it, Escape clears it, Up brings back the last line sent"));

    Shape1 = new QFrame(m_client);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(Rect(kDesign.Shape1));
    Shape1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Shape1->setLineWidth(1);
    Shape1->setAutoFillBackground(true);
    QPalette shape = Shape1->palette();
    shape.setColor(QPalette::Window, kGray);
    shape.setColor(QPalette::WindowText, kBlack);
    Shape1->setPalette(shape);
    Shape1->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *sendButton = new TLabelButton(FromBytes(kSendLabel), m_client);
    connect(sendButton, &TLabelButton::Pressed, this, &TFUdpChat::LbSendClick);
    LbSend = sendButton;
    LbSend->setObjectName(QStringLiteral("LbSend"));
    LbSend->setGeometry(Rect(kDesign.LbSend));
    LbSend->setAlignment(Qt::AlignCenter);
    LbSend->setFont(DesignFont(kSendFont));
    LbSend->setAutoFillBackground(true);
    QPalette send = LbSend->palette();
    send.setColor(QPalette::Window, kGray);
    send.setColor(QPalette::WindowText, kBlack);
    LbSend->setPalette(send);
    LbSend->setCursor(Qt::PointingHandCursor);
    LbSend->setAccessibleName(QStringLiteral("Send"));
    LbSend->setAccessibleDescription(QStringLiteral("Sends the line in the entry to the chosen targets"));
    LbSend->raise();

    m_clientAnchors = new TAnchors(m_client, clientSize);
    m_clientAnchors->Add(Panel1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    m_clientAnchors->Add(Panel2, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    m_clientAnchors->Add(EdMessage, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    m_clientAnchors->Add(Shape1, Qt::RightEdge | Qt::BottomEdge);
    m_clientAnchors->Add(LbSend, Qt::RightEdge | Qt::BottomEdge);
    m_panel2Anchors = new TAnchors(Panel2, Size(kDesign.Panel2));
    m_panel2Anchors->Add(Splitter1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    m_panel4Anchors = new TAnchors(Panel4, QSize(kDesign.Memo1.Width, kDesign.Panel2.Height));
    m_panel4Anchors->Add(Memo1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    m_panel3Anchors = new TAnchors(Panel3, QSize(kDesign.Panel3Width, kDesign.Panel2.Height));
    m_panel3Anchors->Add(ListBox1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);

    // The entry comes first in the tab order and has the focus at start.
    setTabOrder(EdMessage, ListBox1);
    EdMessage->setFocus();
}

void TFUdpChat::BuildMenus()
{
    QMenuBar *Menu1 = menuBar();
    Menu1->setObjectName(QStringLiteral("Menu1"));
    BuildMenu(Menu1, nullptr, kMainMenu, false);
    Popup1 = new QMenu(this);
    Popup1->setObjectName(QStringLiteral("Popup1"));
    BuildMenu(nullptr, Popup1, kTrayMenu, true);

    // The window's own menus keep the system look; only the client area is sky blue.
    const int menuHeight = Menu1->sizeHint().height();
    resize(kDesign.ClientWidth, kDesign.ClientHeight + menuHeight);
    setMinimumSize(kDesign.MinimumWidth, kDesign.MinimumHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// The rows of one of the core's menus into the menu bar (the main menu) or
// into top (the tray's).
void TFUdpChat::BuildMenu(QMenuBar *bar, QMenu *top, std::span<const TMenuEntry> rows, bool tray)
{
    std::vector<QMenu *> open;   // the submenus being filled, the innermost last
    if (top != nullptr)
        open.push_back(top);
    for (const TMenuEntry &entry : rows) {
        const QString name = FromBytes(MenuName(entry, tray));
        switch (entry.Row) {
        case TMenuRow::SubMenu: {
            const QString text = FromBytes(MenuText(entry));
            QMenu *menu = open.empty() ? bar->addMenu(text) : open.back()->addMenu(text);
            menu->setObjectName(name);
            open.push_back(menu);
            break;
        }
        case TMenuRow::End:
            open.pop_back();
            break;
        case TMenuRow::Separator:
            NewSeparator(open.back(), name);
            break;
        case TMenuRow::Item: {
            QAction *action = NewItem(open.back(), name, FromBytes(MenuText(entry)), MenuCheckable(entry),
                                      MenuCheckedAtDesign(entry));
            if (entry.Default) {
                QFont bold = action->font();
                bold.setBold(true);
                action->setFont(bold);
                open.back()->setDefaultAction(action);
                mnuRestore = action;
            }
            // A checkable item has already flipped itself when it reports
            // the click; the core's PreferenceChanged sets both items, so
            // the click's own flip is undone first.
            connect(action, &QAction::triggered, this, [this, action, command = &entry](bool checked) {
                if (MenuCheckable(*command))
                    action->setChecked(!checked);
                RunCommand(*command);
            });
            break;
        }
        }
    }
}

void TFUdpChat::RunCommand(const TMenuEntry &entry)
{
    switch (entry.Command) {
    case TMenuCommand::Preference:
        m_core->TogglePreference(entry.Preference);
        break;
    case TMenuCommand::Exit:
        mnuExitClick();
        break;
    case TMenuCommand::Restore:
        TrayIcon1DblClick();
        break;
    case TMenuCommand::CopyMessages:
        mnuCopyMessagesClick();
        break;
    case TMenuCommand::ClearMessages:
        mnuClearClick();
        break;
    case TMenuCommand::Manual:
        mnuManualClick();
        break;
    case TMenuCommand::About:
        mnuAboutClick();
        break;
    }
}

void TFUdpChat::WireEvents()
{
    connect(Popup1, &QMenu::aboutToShow, this, &TFUdpChat::Popup1Popup);

    EdMessage->installEventFilter(this);
    ListBox1->installEventFilter(this);
    Memo1->installEventFilter(this);
    LbSend->installEventFilter(this);

    m_services.Tray->SetPopupMenu(Popup1);
    m_services.Tray->SetOnDblClick([this] { TrayIcon1DblClick(); });
    m_services.Tray->SetOnAvailability([this](bool available) { TrayAvailability(available); });
    if (m_services.Notifier != nullptr)
        m_services.Notifier->SetOnClicked([this] { TrayIcon1DblClick(); });
    // Whichever native window the window has at the time (it makes a new
    // one when the tray goes), the focus coming to it is the user looking.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { SeenAgain(); });
}

void TFUdpChat::AppendLines(const std::vector<TShownLine> &lines)
{
    // One edit for the whole turn: laying out and repainting the log once
    // per line would be most of the cost of a busy network. Joined with the
    // paragraph separator, not a line feed: a line ending in a carriage
    // return would take a line feed after it as part of one "\r\n" break,
    // and two lines would run together.
    QString text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            text += QChar(QChar::ParagraphSeparator);
        text += FromBytes(ShownLogLine(lines[i].Line));
    }
    AppendToBoundedLog(Memo1, text, kLogLineLimit);

    const int unread = m_signs.Unread();
    const std::vector<TNotice> notices = m_signs.LinesShown(
        lines, ShownAndActive(), m_core->Preferences().Notify && m_services.Notifier != nullptr,
        m_services.Tick->Now());
    if (unread == 0 && m_signs.Unread() != 0)
        ShowUnread(true);
    else if (m_signs.Unread() != unread)
        CountChanged();
    for (const TNotice &notice : notices)
        m_services.Notifier->Show(FromBytes(notice.Sender), FromBytes(notice.Summary), FromBytes(notice.Body));
}

bool TFUdpChat::ShownAndActive() const
{
    // The native window's own answer: it counts a box the window owns, and
    // follows the focus even where the widgets' active window lags.
    return isVisible() && !isMinimized() && windowHandle() != nullptr && windowHandle()->isActive();
}

void TFUdpChat::SeenAgain()
{
    if (ShownAndActive() && m_signs.WindowActivated())
        ShowUnread(true);
}

void TFUdpChat::CountChanged()
{
    if (m_hintPending)
        return;
    if (m_services.Tick->Now() - m_hintShown >= static_cast<std::uint32_t>(kHintDelayMs)) {
        ShowUnread(false);
        return;
    }
    // Lines keep coming: the count follows once, a moment later.
    m_hintPending = true;
    QTimer::singleShot(kHintDelayMs, this, [this] {
        m_hintPending = false;
        ShowUnread(false);
    });
}

void TFUdpChat::ShowUnread(bool markChanges)
{
    if (m_caption.isEmpty())
        return;   // before start-up has set the icon
    m_hintShown = m_services.Tick->Now();
    m_services.Tray->SetHint(FromBytes(UnreadHint(ToBytes(m_caption), m_signs.Unread(), m_signs.LastSender())));
    // The icon only when the mark comes or goes: the panel redraws it each time.
    if (!markChanges)
        return;
    if (m_signs.Unread() == 0) {
        m_services.Tray->SetIcon(windowIcon());
        return;
    }
    if (m_markedIcon.isNull())
        m_markedIcon = WithUnreadMark(windowIcon());
    m_services.Tray->SetIcon(m_markedIcon);
}

void TFUdpChat::InsertTarget(int row, const std::string &name, const std::string &)
{
    ListBox1->insertItem(row, FromBytes(ShownHostName(name)));
}

// takeItem gives up ownership, so the unique_ptr deletes the item on return. A row outside the
// list yields null, and nothing is deleted.
void TFUdpChat::RemoveTarget(int row)
{
    // Taking the item out drops its selection with it.
    const std::unique_ptr<QListWidgetItem> item(ListBox1->takeItem(row));
}

void TFUdpChat::RestoreWindow()
{
    TrayIcon1DblClick();
}

void TFUdpChat::Beep()
{
    m_services.Beeper->Beep();
}

void TFUdpChat::PreferenceChanged(TPreference preference, bool on)
{
    // Both items are looked up among the window's descendants, which include the tray menu's
    // because the window is the parent of Popup1. Setting a check mark here does not emit
    // triggered, so it cannot start another toggle.
    const TPreferenceItems &items = PreferenceItems(preference);
    for (const std::string_view name : {items.Main, items.Twin})
        findChild<QAction *>(FromBytes(name))->setChecked(on);
    // Beep and Activate have no branch: apart from their check marks, nothing in the window
    // changes with them.
    if (preference == TPreference::AlwaysOnTop)
        SetWindowTopmost(this, on);
    else if (preference == TPreference::HideWhenMinimized)
        m_services.Tray->SetMinimizeToTray(on);
}

void TFUdpChat::FormCreate()
{
    if (const TStartResult started = m_core->Start(); !started) {
        // The core has closed the endpoint: nothing arrives while the box is open.
        ShowBox(CannotOpenSocketBox(started.Error));
        m_startFailed = true;
        return;
    }

    EdMessage->setMaxLength(m_core->EntryLimit());

    const QString caption = FromBytes(WindowCaption(m_core->LocalHostName()));
    m_caption = caption;
    // The window title is also what the task bar shows. The application's
    // display name is left alone: Qt would append it to every message box's
    // caption ("About — Corvella - PC7").
    setWindowTitle(caption);
    m_services.Tray->SetHint(caption);

    setWindowIcon(ApplicationIcon());
    m_services.Tray->SetIcon(windowIcon());
    m_services.Tray->SetVisible(true);

    ListBox1->setCurrentRow(0);
    PlaceWindow();
}

void TFUdpChat::PlaceWindow()
{
    const std::optional<TWindowPlace> &stored = m_core->StoredPlace();
    if (!stored)
        return;
    std::vector<TDesignRect> screens;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        screens.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    if (!PlaceFits(*stored, screens, minimumWidth(), minimumHeight()))
        return;   // the default place, centred
    setGeometry(stored->Left, stored->Top, stored->Width, stored->Height);
    if (stored->Maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TFUdpChat::FormClose()
{
    // The place it has when not maximized; minimized or hidden it keeps that too.
    const bool maximized = isMaximized();
    const QRect place = maximized || isMinimized() ? normalGeometry() : geometry();
    if (place.isValid())
        m_core->SetWindowPlace({place.x(), place.y(), place.width(), place.height(), maximized});
    // The window closes whatever fails here; the user is told what did.
    if (const std::optional<TMessageBox> box = ClosingBox(m_core->Close()))
        ShowBox(*box);
}

void TFUdpChat::closeEvent(QCloseEvent *event)
{
    if (!m_startFailed && !m_closed) {
        // Set before FormClose, because a box shown there runs its own event loop in which a
        // second close can arrive. That one then finds the flag set and goes straight on to
        // accept, so the core is closed once, while Closed is emitted for each close.
        m_closed = true;
        FormClose();
    }
    event->accept();
    Q_EMIT Closed();
}

void TFUdpChat::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        SeenAgain();
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // Only on the way into minimized: a window brought back minimized (its
    // tray gone) is reported minimized again once it is mapped.
    if (static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowMinimized)
        return;
    // Decided now (a tray that is gone by now stays gone for this one),
    // done later: hiding inside the state change confuses some window managers.
    if (!m_services.Tray->MinimizeToTray() || !m_services.Tray->IsAvailable())
        return;
    QTimer::singleShot(0, this, [this] {
        if (isMinimized()) {
            hide();
            m_hiddenInTray = true;
        }
    });
}

void TFUdpChat::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Shown again while the toolkit still counts it active (it never
    // learnt otherwise): no activation change will come.
    SeenAgain();
}

void TFUdpChat::TrayAvailability(bool available)
{
    if (available || !m_hiddenInTray)
        return;   // a tray that comes back: the next minimize hides as usual
    // The panel has gone with the only way back to the window: it comes
    // back minimized, where the task bar and the window manager list it.
    // A new native window, made minimized before it is shown: the hidden
    // one keeps the start state it was last restored with, and an X11
    // window manager maps it normal whatever the toolkit asks after.
    m_hiddenInTray = false;
    const QRect place = geometry();
    destroy();
    setWindowState(Qt::WindowNoState);
    create();
    setGeometry(place);
    setWindowState(Qt::WindowMinimized);
    show();
}

bool TFUdpChat::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress
        && (watched == EdMessage || watched == ListBox1 || watched == Memo1)) {
        // The control still receives the key afterwards. Since all three controls come through
        // here, Enter sends the line from the log and the target list as well as from the entry.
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
            // Qt sends the release to the widget where the press began, even when the pointer has
            // left it. The test on the position lets the user cancel by dragging off the label
            // before letting go.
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

void TFUdpChat::TrayIcon1DblClick()
{
    m_hiddenInTray = false;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // The toolkit turns this into an urgency hint or an activation request
    // where the compositor takes one; raising the window is its choice.
    if (!WindowsCanRaiseThemselves(QGuiApplication::platformName()))
        QApplication::alert(this);
}

void TFUdpChat::LbSendClick()
{
    // The focus goes to the entry before sending, so that ShowSendResult can still move it to the
    // target list.
    EdMessage->setFocus();
    std::vector<int> selected;
    // Walking the rows gives ascending numbers whatever order the user clicked in: selecting row 3
    // and then row 1 passes 1, 3. With nothing selected the list is empty, and the core decides
    // what that means.
    for (int row = 0; row < ListBox1->count(); ++row)
        if (ListBox1->item(row)->isSelected())
            selected.push_back(row);
    ShowSendResult(m_core->Send(ToBytes(EdMessage->text()), selected));
}

void TFUdpChat::ShowSendResult(const TSendResult &result)
{
    // The core's result is first turned into up to three steps, whose order matters. The entry is
    // cleared before the box, which can block while it is open, and the focus moves after it,
    // since a closing box gives the focus back to the window.
    const TSendShown shown = ShownForSend(result);
    if (shown.ClearEntry)
        EdMessage->clear();
    if (shown.Box)
        ShowBox(*shown.Box);
    if (shown.FocusTargets)
        ListBox1->setFocus();
}

void TFUdpChat::ShowBox(const TMessageBox &box)
{
    // Box texts are decoded in the system's encoding, unlike log lines and target names, which go
    // through Latin-1.
    m_services.Dialogs->ShowMessage(this, FromSystem(box.Text), FromSystem(box.Caption), box.Icon);
}

void TFUdpChat::EdMessageKeyDown(int key)
{
    switch (key) {
    // Key_Return is the main key and Key_Enter the one on the keypad.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        LbSendClick();
        break;
    case Qt::Key_Escape:
        EdMessage->clear();
        break;
    case Qt::Key_Up:
        // Replaces whatever is in the entry with the line the core remembers.
        EdMessage->setText(FromBytes(m_core->LastSentText()));
        break;
    default:
        break;
    }
}

void TFUdpChat::LbSendMouseEnter()
{
    // palette() returns a read-only reference, so a copy is changed and set again; setPalette also
    // triggers the repaint.
    QPalette palette = LbSend->palette();
    palette.setColor(QPalette::WindowText, kWhite);
    LbSend->setPalette(palette);
}

void TFUdpChat::LbSendMouseLeave()
{
    QPalette palette = LbSend->palette();
    palette.setColor(QPalette::WindowText, kBlack);
    LbSend->setPalette(palette);
}

void TFUdpChat::Popup1Popup()
{
    // Evaluated each time the menu opens. A window minimized to the task bar still counts as
    // visible, so Restore is offered only while the window is hidden.
    mnuRestore->setVisible(!isVisible());
}

// The four preference handlers change nothing in the window themselves; the core owns the values,
// and its answer comes back through PreferenceChanged.
void TFUdpChat::mnuAlwaysOnTopClick()
{
    m_core->TogglePreference(TPreference::AlwaysOnTop);
}

void TFUdpChat::mnuMinimizeClick()
{
    m_core->TogglePreference(TPreference::HideWhenMinimized);
}

void TFUdpChat::mnuBeepClick()
{
    m_core->TogglePreference(TPreference::Beep);
}

void TFUdpChat::mnuActivateClick()
{
    m_core->TogglePreference(TPreference::Activate);
}

void TFUdpChat::mnuNotifyClick()
{
    m_core->TogglePreference(TPreference::Notify);
}

void TFUdpChat::mnuExitClick()
{
    // close() leads to closeEvent, so leaving by either menu takes the same path as the window's
    // own close button.
    close();
}

void TFUdpChat::mnuCopyMessagesClick()
{
    // toPlainText turns the paragraph separators put in by AppendLines into line feeds, so the
    // copy pastes as ordinary lines.
    QGuiApplication::clipboard()->setText(Memo1->toPlainText());
}

void TFUdpChat::mnuClearClick()
{
    // Only the display is emptied; the core is not told.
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
    QString manual = FromBytes(kManualFile);
    if (!m_services.Shell->FileExists(manual)) {
        manual = InstalledManual();
        if (!m_services.Shell->FileExists(manual)) {
            // Where it looked, in full: "the current folder" is seldom the
            // one the user thinks of when the program was started from a menu.
            ShowBox(ManualMissingBox({QDir::toNativeSeparators(QDir::current().absoluteFilePath(FromBytes(kManualFile)))
                                          .toLocal8Bit()
                                          .toStdString(),
                                      QDir::toNativeSeparators(manual).toLocal8Bit().toStdString()}));
            return;
        }
    }
    if (!m_services.Shell->Open(manual))
        ShowBox(ManualNotOpenedBox(QDir::toNativeSeparators(manual).toLocal8Bit().toStdString()));
}

void TFUdpChat::mnuAboutClick()
{
    ShowBox(AboutBox(ReadFileVersion()));
}

QString TFUdpChat::AboutText() const
{
    // The qualified name reaches the free function; a bare AboutText would find this method
    // instead.
    return FromSystem(corvella::AboutText(ReadFileVersion()));
}

// The reference holds only until the destructor resets the core.
TChatCore &TFUdpChat::Core()
{
    return *m_core;
}

const TRoster &TFUdpChat::Roster() const
{
    return m_core->Roster();
}

std::uint32_t TFUdpChat::MessageCounter() const
{
    return m_core->MessageCounter();
}

} // namespace corvella::qt
