// The real Winsock endpoint under wine, on a host of the virtual LAN.
// Refuses to send anywhere else: scripts/winehost runs it, and main checks
// once more, before any datagram, that a broadcast would leave from the
// host's own address (CORVELLA_LAN_ADDRESS).

#include "platform/PlatformError.h"
#include "platform/SocketUdpEndpoint.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvella {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 8290;
constexpr auto kDeadline = 5s;

std::string Env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

const std::string &OwnAddress()
{
    static const std::string address = Env("CORVELLA_LAN_ADDRESS");
    return address;
}

class TInbox
{
public:
    IUdpEndpoint::TReadHandler Handler()
    {
        return [this](const std::vector<TDatagram> &burst) {
            std::lock_guard lock(m_mutex);
            m_items.insert(m_items.end(), burst.begin(), burst.end());
            m_arrived.notify_all();
        };
    }

    // Everything received up to and including the first datagram equal to
    // marker; empty when it did not come in time.
    std::vector<TDatagram> UntilMarker(const std::string &marker)
    {
        std::unique_lock lock(m_mutex);
        std::size_t found = 0;
        const bool ok = m_arrived.wait_for(lock, kDeadline, [&] {
            for (found = 0; found < m_items.size(); ++found)
                if (m_items[found].Data == marker)
                    return true;
            return false;
        });
        if (!ok)
            return {};
        std::vector<TDatagram> taken(m_items.begin(), m_items.begin() + found + 1);
        m_items.erase(m_items.begin(), m_items.begin() + found + 1);
        return taken;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<TDatagram> m_items;
};

// WSAStartup for the test's own sockets.
class TWinsock
{
public:
    TWinsock()
    {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~TWinsock() { WSACleanup(); }
    TWinsock(const TWinsock &) = delete;
    TWinsock &operator=(const TWinsock &) = delete;
};

// A plain socket, as another program on the host would open it.
class TPlainSocket
{
public:
    explicit TPlainSocket(std::uint16_t port, bool shareAddress = false)
        : m_socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP))
    {
        const BOOL on = TRUE;
        if (shareAddress)
            ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        m_bound = ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        m_bindError = m_bound ? 0 : WSAGetLastError();
    }
    ~TPlainSocket() { ::closesocket(m_socket); }
    TPlainSocket(const TPlainSocket &) = delete;
    TPlainSocket &operator=(const TPlainSocket &) = delete;

    bool Bound() const { return m_bound; }
    int BindError() const { return m_bindError; }

    void SendTo(const std::string &address, std::uint16_t port, const std::string &bytes) const
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &target.sin_addr);
        if (::sendto(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0,
                     reinterpret_cast<const sockaddr *>(&target), sizeof target)
            != static_cast<int>(bytes.size()))
            throw std::runtime_error("test sendto failed: " + std::to_string(WSAGetLastError()));
    }

private:
    TWinsock m_winsock;
    SOCKET m_socket;
    bool m_bound = false;
    int m_bindError = 0;
};

class EndpointWin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_endpoint.SetOnUDPRead(m_inbox.Handler());
        m_endpoint.Activate();
    }

    TInbox m_inbox;
    TSocketUdpEndpoint m_endpoint;
};

TEST_F(EndpointWin, OwnBroadcastComesBackFromTheHostsAddress)
{
    m_endpoint.Broadcast("hello", kPort);
    const auto received = m_inbox.UntilMarker("hello");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].PeerAddress, OwnAddress());
    EXPECT_EQ(m_endpoint.LocalHostName(), Env("CORVELLA_LAN_HOSTNAME"));
}

// SO_EXCLUSIVEADDRUSE: not even a socket asking for address reuse gets in.
// (Wine also refuses a plain second bind, so this cannot tell whether the
// option is set: the code review has to.)
TEST_F(EndpointWin, SecondBindFailsUntilTheFirstIsClosed)
{
    TSocketUdpEndpoint second;
    try {
        second.Activate();
        FAIL() << "a second endpoint bound the port";
    } catch (const EPlatformError &error) {
        EXPECT_NE(std::string(error.what()).find("cannot bind UDP port 8290"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(TPlainSocket(kPort, true).Bound());

    m_endpoint.Broadcast("still here", kPort);
    EXPECT_EQ(m_inbox.UntilMarker("still here").size(), 1u);
    m_endpoint.Deactivate();
    EXPECT_NO_THROW(second.Activate());
}

struct TSizeCase
{
    const char *Name;
    std::size_t Size;
    bool Delivered;
};

void PrintTo(const TSizeCase &row, std::ostream *out)
{
    *out << row.Name;
}

class EndpointWinDatagramSize : public EndpointWin, public ::testing::WithParamInterface<TSizeCase>
{
};

// WSAEMSGSIZE: a longer datagram is dropped, never passed on cut to the
// buffer, and the next one still arrives.
TEST_P(EndpointWinDatagramSize, LongerThanTheBufferIsDroppedNeverCut)
{
    const TPlainSocket other(kPort + 1);
    ASSERT_TRUE(other.Bound()) << other.BindError();
    const std::string payload(GetParam().Size, 'q');
    other.SendTo(OwnAddress(), kPort, payload);
    other.SendTo(OwnAddress(), kPort, "marker");
    const auto received = m_inbox.UntilMarker("marker");
    ASSERT_FALSE(received.empty()) << "marker not received";
    if (GetParam().Delivered) {
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].Data, payload);
        EXPECT_EQ(received[0].PeerAddress, OwnAddress());
    } else {
        EXPECT_EQ(received.size(), 1u) << "delivered " << received[0].Data.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EndpointWinDatagramSize,
                         ::testing::Values(TSizeCase{"One", 1, true},
                                           TSizeCase{"BufferLessOne", 1023, true},
                                           TSizeCase{"Buffer", 1024, true},
                                           TSizeCase{"BufferPlusOne", 1025, false},
                                           TSizeCase{"Ethernet", 1472, false},
                                           TSizeCase{"Largest", 65507, false}),
                         [](const auto &info) { return info.param.Name; });

TEST_F(EndpointWin, HandlerExceptionEndsThatDatagramOnly)
{
    TInbox inbox;
    std::atomic<int> thrown{0};
    auto keep = inbox.Handler();
    m_endpoint.SetOnUDPRead([&](const std::vector<TDatagram> &burst) {
        for (const TDatagram &datagram : burst) {
            if (datagram.Data == "std" || datagram.Data == "other") {
                ++thrown;
                if (datagram.Data == "std")
                    throw std::runtime_error("handler failed");
                throw 42;
            }
        }
        keep(burst);
    });
    // One at a time, so that each failing datagram is a burst of its own.
    for (const char *failing : {"std", "other"}) {
        const int before = thrown.load();
        m_endpoint.Broadcast(failing, kPort);
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (thrown.load() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(thrown.load(), before + 1) << failing;
    }
    m_endpoint.Broadcast("after", kPort);
    EXPECT_EQ(inbox.UntilMarker("after").size(), 1u);
}

// The loopback wake-up must reach a listener blocked in WSAPoll.
TEST_F(EndpointWin, DeactivateWakesTheIdleListenerAndCanRepeat)
{
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(20ms);
        const auto start = std::chrono::steady_clock::now();
        m_endpoint.Deactivate();
        EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline);
        EXPECT_THROW(m_endpoint.Broadcast("closed", kPort), EPlatformError);
        m_endpoint.Activate();
    }
    m_endpoint.Broadcast("alive", kPort);
    EXPECT_EQ(m_inbox.UntilMarker("alive").size(), 1u);
}

// Where a broadcast would leave from: connect() on UDP picks the route and
// sends nothing.
std::string BroadcastSource()
{
    TWinsock winsock;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    std::string result = "nowhere";
    if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        int length = sizeof local;
        ::getsockname(s, reinterpret_cast<sockaddr *>(&local), &length);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        result = text;
    }
    ::closesocket(s);
    return result;
}

} // namespace
} // namespace corvella

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const std::string expected = corvella::OwnAddress();
    const std::string actual = corvella::BroadcastSource();
    if (expected.empty() || actual != expected) {
        std::printf("refusing to run: a broadcast would leave from %s, not from this virtual-LAN "
                    "host's '%s' (run through scripts/winehost)\n",
                    actual.c_str(), expected.c_str());
        return 2;
    }
    return RUN_ALL_TESTS();
}
