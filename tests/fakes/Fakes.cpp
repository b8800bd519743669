#include "Fakes.h"

#include "platform/PlatformError.h"
#include "wire/Frame.h"

#include <charconv>

namespace corvella::testing {

void TFakeEndpoint::SetReadHandler(TReadHandler handler)
{
    auto shared = handler ? std::make_shared<const TReadHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(m_mutex);
    m_handler = std::move(shared);
}

void TFakeEndpoint::Activate()
{
    ++ActivateCalls;
    if (FailActivate && PortTaken)
        throw EPortInUse("fake: the port is taken");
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

void TFakeEndpoint::BroadcastEach(const std::vector<std::string> &datagrams, std::uint16_t port)
{
    ++BroadcastEachCalls;
    for (const std::string &datagram : datagrams)
        Broadcast(datagram, port);
}

void TFakeEndpoint::Deliver(const std::string &data, const std::string &peerAddress)
{
    DeliverBurst({{data, peerAddress}});
}

void TFakeEndpoint::DeliverBurst(const std::vector<TDatagram> &burst)
{
    std::shared_ptr<const TReadHandler> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    if (!handler)
        return;
    try {
        (*handler)(burst);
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

std::size_t TFakeEndpoint::SentCount() const
{
    std::lock_guard lock(m_mutex);
    return m_sent.size();
}

std::string TFakeEndpoint::LastSent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent.empty() ? std::string() : m_sent.back().Bytes;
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

std::int32_t TFakeSettings::ReadInteger(const std::string &name)
{
    const auto it = Values.find(name);
    if (it == Values.end())
        throw EPlatformError("fake: value missing");
    const std::string &text = it->second;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw EPlatformError("fake: value is not an integer");
    return value;
}

void TFakeSettings::WriteInteger(const std::string &name, std::int32_t value)
{
    if (FailWriteOf && *FailWriteOf == name)
        throw EPlatformError("fake: cannot write value");
    Values[name] = std::to_string(value);
    WriteOrder.push_back(name);
}

void TFakeSettings::CloseKey()
{
    ++CloseCalls;
    Open = false;
}

} // namespace corvella::testing
