#include "Fakes.h"

#include "platform/PlatformError.h"
#include "wire/Frame.h"

namespace corvella::testing {

void TFakeEndpoint::SetOnUDPRead(TReadHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void TFakeEndpoint::Activate()
{
    ++ActivateCalls;
    if (FailActivate)
        throw EPlatformError("fake: cannot bind");
    Active = true;
}

void TFakeEndpoint::Deactivate()
{
    ++DeactivateCalls;
    Active = false;
}

void TFakeEndpoint::Broadcast(const std::string &bytes, std::uint16_t port)
{
    if (FailBroadcast)
        throw EPlatformError("fake: network is unreachable");
    std::lock_guard lock(m_mutex);
    m_sent.push_back({bytes, port, std::this_thread::get_id()});
}

void TFakeEndpoint::Deliver(const std::string &data, const std::string &peerAddress)
{
    DeliverBurst({{data, peerAddress}});
}

void TFakeEndpoint::DeliverBurst(const std::vector<TDatagram> &burst)
{
    TReadHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    if (!handler)
        return;
    try {
        handler(burst);
    } catch (...) {
        // the real listener ends this burst only
    }
}

std::vector<TFakeEndpoint::TSent> TFakeEndpoint::Sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::vector<std::string> TFakeEndpoint::SentFrames() const
{
    std::vector<std::string> frames;
    for (const TSent &sent : Sent())
        frames.push_back(SeptetUnpack(sent.Bytes));
    return frames;
}

void TFakeEndpoint::ClearSent()
{
    std::lock_guard lock(m_mutex);
    m_sent.clear();
}

bool TFakeSettings::OpenKey()
{
    ++OpenCalls;
    if (ReadOnly)
        return false;
    KeyExists = true;
    Open = true;
    return true;
}

std::int32_t TFakeSettings::ReadInteger(const QString &name)
{
    const auto it = Values.find(name);
    if (it == Values.end())
        throw EPlatformError("fake: value missing");
    bool ok = false;
    const int value = it->second.toInt(&ok);
    if (!ok)
        throw EPlatformError("fake: value is not an integer");
    return value;
}

void TFakeSettings::WriteInteger(const QString &name, std::int32_t value)
{
    if (FailWriteOf && *FailWriteOf == name)
        throw EPlatformError("fake: cannot write value");
    Values[name] = QString::number(value);
    WriteOrder.push_back(name);
}

void TFakeSettings::CloseKey()
{
    ++CloseCalls;
    Open = false;
}

void TFakeDialogs::ShowMessage(QWidget *owner, const QString &text, const QString &caption,
                               TMessageIcon icon)
{
    Boxes.push_back({owner, text, caption, icon});
    if (WhileOpen)
        WhileOpen();
}

bool TFakeShell::Open(QWidget *owner, const QString &verb, const QString &file,
                      const QString &parameters, const QString &directory, int showCommand)
{
    Opens.push_back({owner, verb, file, parameters, directory, showCommand});
    return !FailOpen;
}

} // namespace corvella::testing
