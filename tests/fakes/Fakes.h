#pragma once

// Fake platform services: a test can deliver a datagram "from" any address,
// read every broadcast, move the clock and see every message box.

#include "platform/Dialogs.h"
#include "platform/SettingsStore.h"
#include "platform/Shell.h"
#include "platform/TickSource.h"
#include "platform/TrayIcon.h"
#include "platform/UdpEndpoint.h"

#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvella::testing {

class TFakeEndpoint final : public IUdpEndpoint
{
public:
    struct TSent
    {
        std::string Bytes;
        std::uint16_t Port = 0;
        std::thread::id Thread;
    };

    void SetOnUDPRead(TReadHandler handler) override;
    void Activate() override;
    void Deactivate() override;
    void Broadcast(const std::string &bytes, std::uint16_t port) override;
    std::string LocalHostName() const override { return HostName; }
    int BufferSize() const override { return 1024; }
    std::uint16_t DefaultPort() const override { return 8290; }

    // Hands a datagram to the window's handler on the calling thread, as the
    // real endpoint's listener does (a burst of one).
    void Deliver(const std::string &data, const std::string &peerAddress);
    // Datagrams that arrived together, in one call.
    void DeliverBurst(const std::vector<TDatagram> &burst);

    std::vector<TSent> Sent() const;
    // The unpacked frame texts of every broadcast, in order.
    std::vector<std::string> SentFrames() const;
    void ClearSent();

    std::string HostName = "PC7";
    std::atomic<bool> FailActivate{false};
    std::atomic<bool> FailBroadcast{false};
    std::atomic<int> ActivateCalls{0};
    std::atomic<int> DeactivateCalls{0};
    std::atomic<bool> Active{false};

private:
    mutable std::mutex m_mutex;
    std::vector<TSent> m_sent;
    TReadHandler m_handler;
};

class TFakeTick final : public ITickSource
{
public:
    std::uint32_t Now() const override { return Ticks.load(); }
    void Advance(std::uint32_t ms) { Ticks += ms; }
    std::atomic<std::uint32_t> Ticks{100000};
};

class TFakeSettings final : public ISettingsStore
{
public:
    bool OpenKey() override;
    std::int32_t ReadInteger(const QString &name) override;
    void WriteInteger(const QString &name, std::int32_t value) override;
    void CloseKey() override;

    // Values as stored text: a value that is not an integer reads as an error.
    std::map<QString, QString> Values;
    bool KeyExists = false;
    bool ReadOnly = false;              // OpenKey fails
    std::optional<QString> FailWriteOf; // WriteInteger of this name throws
    std::vector<QString> WriteOrder;    // names, in the order written
    int OpenCalls = 0;
    int CloseCalls = 0;
    bool Open = false;
};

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

    QIcon Icon;
    QString HintText;
    bool IsVisible = false;
    QMenu *Menu = nullptr;
    std::function<void()> DblClick;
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
    struct TOpen
    {
        QWidget *Owner = nullptr;
        QString Verb, File, Parameters, Directory;
        int ShowCommand = -1;
    };

    bool FileExists(const QString &path) const override { return Files.count(path) != 0; }
    bool Open(QWidget *owner, const QString &verb, const QString &file, const QString &parameters,
              const QString &directory, int showCommand) override;

    std::set<QString> Files;
    std::vector<TOpen> Opens;
    bool FailOpen = false;   // Open reports that the system could not open the file
};

class TFakeBeeper final : public IBeeper
{
public:
    void Beep() override { ++Beeps; }
    std::atomic<int> Beeps{0};
};

} // namespace corvella::testing
