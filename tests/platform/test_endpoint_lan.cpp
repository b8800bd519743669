// The real UDP endpoint on one host of a virtual LAN (network namespaces
// made by scripts/lan). Refuses to run anywhere else: it broadcasts.
// The same tests for the POSIX and the Winsock endpoint; the Windows build
// runs them under wine (scripts/winehost), where the host's address comes
// in CORVELLA_LAN_ADDRESS.

#include "platform/PlatformError.h"
#include "platform/SocketUdpEndpoint.h"
#include "platform/UiHandOver.h"

#include "fakes/ManualPost.h"

#include "fakes/VirtualLan.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
const char *const kHostName = "HOSTA";   // given by the ctest command line

struct TReceived
{
    std::string Data;
    std::string Peer;
};

// Adapts a per-datagram function to the endpoint's per-burst handler.
template <typename F>
IUdpEndpoint::TReadHandler EachDatagram(F handle)
{
    return [handle](const std::vector<TDatagram> &burst) {
        for (const TDatagram &datagram : burst)
            handle(datagram.Data, datagram.PeerAddress);
    };
}

class TInbox
{
public:
    void Push(const std::string &data, const std::string &peer)
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back({data, peer});
        m_arrived.notify_all();
    }

    // Everything received up to and including the first datagram equal to
    // marker; empty when it did not come in time.
    std::vector<TReceived> UntilMarker(const std::string &marker)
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
        std::vector<TReceived> taken(m_items.begin(), m_items.begin() + found + 1);
        m_items.erase(m_items.begin(), m_items.begin() + found + 1);
        return taken;
    }

    std::vector<TReceived> WaitForCount(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, kDeadline, [&] { return m_items.size() >= count; });
        return m_items;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<TReceived> m_items;
};

#ifdef _WIN32
// The harness tells: wine reports the host's interfaces under its own names.
std::string OwnAddress()
{
    const char *address = std::getenv("CORVELLA_LAN_ADDRESS");
    return address ? address : "";
}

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

using TNativeSocket = SOCKET;
void CloseSocket(SOCKET socket)
{
    ::closesocket(socket);
}
std::string LastSocketError()
{
    return "error " + std::to_string(WSAGetLastError());
}
#else
std::string OwnAddress()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::string found;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET
            && std::strcmp(entry->ifa_name, "eth0") == 0) {
            char text[INET_ADDRSTRLEN] = {};
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            found = text;
        }
    }
    freeifaddrs(list);
    return found;
}

struct TWinsock
{
};

using TNativeSocket = int;
void CloseSocket(int socket)
{
    ::close(socket);
}
std::string LastSocketError()
{
    return std::strerror(errno);
}
#endif

// A plain socket, as another program on the host would open it.
class TPlainSocket
{
public:
    explicit TPlainSocket(std::uint16_t port, bool shareAddress = false)
        : m_socket(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        const int on = 1;
        if (shareAddress) {
            ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
#ifdef SO_REUSEPORT
            ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
#endif
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        m_bound = ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~TPlainSocket() { CloseSocket(m_socket); }
    TPlainSocket(const TPlainSocket &) = delete;
    TPlainSocket &operator=(const TPlainSocket &) = delete;

    bool Bound() const { return m_bound; }

    void SendTo(const std::string &address, std::uint16_t port, const std::string &bytes) const
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &target.sin_addr);
        if (::sendto(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0,
                     reinterpret_cast<const sockaddr *>(&target), sizeof target)
            != static_cast<int>(bytes.size()))
            throw std::runtime_error("test sendto failed: " + LastSocketError());
    }

private:
    TWinsock m_winsock;   // first: started before the socket, ended after it
    TNativeSocket m_socket;
    bool m_bound = false;
};

class EndpointLan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_endpoint.SetReadHandler(EachDatagram([this](const std::string &data, const std::string &peer) { m_inbox.Push(data, peer); }));
        m_endpoint.Activate();
    }

    TInbox m_inbox;
    TSocketUdpEndpoint m_endpoint;
};

TEST_F(EndpointLan, ReceivesItsOwnBroadcastFromItsOwnAddress)
{
    m_endpoint.Broadcast("hello", kPort);
    const auto received = m_inbox.UntilMarker("hello");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Peer, OwnAddress());
    EXPECT_NE(received[0].Peer, "127.0.0.1");
}

TEST_F(EndpointLan, ReportsTheHostName)
{
    EXPECT_EQ(m_endpoint.LocalHostName(), kHostName);
    EXPECT_EQ(m_endpoint.BufferSize(), 1024);
    EXPECT_EQ(m_endpoint.DefaultPort(), kPort);
}

TEST_F(EndpointLan, SecondCopyOnTheHostCannotBind)
{
    TSocketUdpEndpoint second;
    try {
        second.Activate();
        FAIL() << "a second endpoint bound the port";
    } catch (const EPortInUse &error) {
        // Its own type: the terminal front-end ends with a status of its own for it.
        EXPECT_NE(std::string(error.what()).find("8290"), std::string::npos) << error.what();
    }
    // Not even a program that asks to share the address gets in.
    EXPECT_FALSE(TPlainSocket(kPort, true).Bound());

    // The first one is unharmed, and the port is free once it is closed.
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

class EndpointDatagramSize : public EndpointLan, public ::testing::WithParamInterface<TSizeCase>
{
};

TEST_P(EndpointDatagramSize, LongerThanTheBufferIsDroppedNeverCut)
{
    const TPlainSocket other(kPort + 1);
    ASSERT_TRUE(other.Bound());
    const std::string payload(GetParam().Size, 'q');
    other.SendTo(OwnAddress(), kPort, payload);
    other.SendTo(OwnAddress(), kPort, "marker");
    const auto received = m_inbox.UntilMarker("marker");
    ASSERT_FALSE(received.empty()) << "marker not received";
    if (GetParam().Delivered) {
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].Data, payload);
        EXPECT_EQ(received[0].Peer, OwnAddress());
    } else {
        EXPECT_EQ(received.size(), 1u) << "delivered " << received[0].Data.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EndpointDatagramSize,
                         ::testing::Values(TSizeCase{"Empty", 0, true}, TSizeCase{"One", 1, true},
                                           TSizeCase{"BufferLessOne", 1023, true},
                                           TSizeCase{"Buffer", 1024, true},
                                           TSizeCase{"BufferPlusOne", 1025, false},
                                           TSizeCase{"Ethernet", 1472, false},
                                           TSizeCase{"Largest", 65507, false}),
                         [](const auto &info) { return info.param.Name; });

TEST_F(EndpointLan, HandlerExceptionEndsThatBurstOnly)
{
    TInbox inbox;
    std::atomic<int> thrown{0};
    m_endpoint.SetReadHandler(EachDatagram([&](const std::string &data, const std::string &peer) {
        if (data == "std" || data == "other") {
            ++thrown;
            if (data == "std")
                throw std::runtime_error("handler failed");
            throw 42;
        }
        inbox.Push(data, peer);
    }));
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
    const auto received = inbox.UntilMarker("after");
    ASSERT_EQ(received.size(), 1u);
}

TEST_F(EndpointLan, DatagramsThatArriveTogetherComeInOneBurstInOrder)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<std::vector<std::string>> bursts;
    m_endpoint.SetReadHandler([&](const std::vector<TDatagram> &burst) {
        std::unique_lock lock(mutex);
        bursts.emplace_back();
        for (const TDatagram &datagram : burst)
            bursts.back().push_back(datagram.Data);
        changed.notify_all();
        // The first burst holds the listener, as a busy receiver would.
        changed.wait_for(lock, kDeadline, [&] { return release; });
    });
    m_endpoint.Broadcast("hold", kPort);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return !bursts.empty(); }));
    }
    // More than one system call's worth, with a datagram too long for the
    // buffer among them: it goes, the others come in order.
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        sent.push_back("queued " + std::to_string(i));
        m_endpoint.Broadcast(sent.back(), kPort);
        if (i == 10)
            m_endpoint.Broadcast(std::string(1500, 'x'), kPort);
    }
    // Let the looped-back copies reach the socket before the listener is
    // released (a settle, not a timing check).
    std::this_thread::sleep_for(100ms);
    {
        std::unique_lock lock(mutex);
        release = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] {
            std::size_t count = 0;
            for (std::size_t i = 1; i < bursts.size(); ++i)
                count += bursts[i].size();
            return count == sent.size();
        }));
        ASSERT_EQ(bursts.size(), 2u);
        EXPECT_EQ(bursts[1], sent);
    }
}

TEST_F(EndpointLan, BroadcastsFromSeveralThreadsAllArrive)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                m_endpoint.Broadcast(std::to_string(t) + ":" + std::to_string(i), kPort);
        });
    for (auto &sender : senders)
        sender.join();
    EXPECT_EQ(m_inbox.WaitForCount(kThreads * kEach).size(), std::size_t{kThreads * kEach});
}

// More than one system call's worth, in order; paced or not, nothing a
// waiting listener leaves in the socket is lost or reordered.
TEST_F(EndpointLan, DatagramsBroadcastTogetherAllArriveInOrderPacedOrNot)
{
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "not paced");
        TInbox inbox;
        m_endpoint.Deactivate();
        if (paced)
            m_endpoint.SetPacedReadHandler([&](const std::vector<TDatagram> &burst) {
                for (const TDatagram &datagram : burst)
                    inbox.Push(datagram.Data, datagram.PeerAddress);
                return true;
            });
        else
            m_endpoint.SetReadHandler(EachDatagram([&](const std::string &data, const std::string &peer) { inbox.Push(data, peer); }));
        m_endpoint.Activate();
        std::vector<std::string> sent;
        for (int round = 0; round < 4; ++round) {
            std::vector<std::string> datagrams;
            for (int i = 0; i < 150; ++i)
                datagrams.push_back("together " + std::to_string(round) + "." + std::to_string(i));
            m_endpoint.BroadcastEach(datagrams, kPort);
            sent.insert(sent.end(), datagrams.begin(), datagrams.end());
            // Each round well inside the socket's buffer, on a loaded machine too.
            ASSERT_EQ(inbox.WaitForCount(sent.size()).size(), sent.size());
        }
        std::vector<std::string> received;
        for (const TReceived &datagram : inbox.WaitForCount(sent.size()))
            received.push_back(datagram.Data);
        EXPECT_EQ(received, sent);
        m_endpoint.Deactivate();
    }
}

TEST_F(EndpointLan, SendErrorIsRaised)
{
    EXPECT_THROW(m_endpoint.Broadcast(std::string(70000, 'x'), kPort), EPlatformError);
    m_endpoint.Deactivate();
    EXPECT_THROW(m_endpoint.Broadcast("closed", kPort), EPlatformError);
}

TEST_F(EndpointLan, DeactivateWithoutTrafficReturnsAndCanRepeat)
{
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        m_endpoint.Deactivate();
        m_endpoint.Deactivate();
        EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline);
        m_endpoint.Activate();
    }
    m_endpoint.Broadcast("alive", kPort);
    EXPECT_EQ(m_inbox.UntilMarker("alive").size(), 1u);
}

TEST_F(EndpointLan, DeactivateReturnsWhileTheHandlerWaitsOnAnAbandonedHandOver)
{
    corvella::testing::TManualPost ui;
    TUiHandOver handOver(ui.Fn());   // this thread is the user-interface thread
    std::atomic<bool> inHandler{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> handedOver{true};
    m_endpoint.SetReadHandler(EachDatagram([&](const std::string &, const std::string &) {
        inHandler = true;
        handedOver = handOver.Run([&] { ran = true; });
    }));
    m_endpoint.Broadcast("knock", kPort);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!inHandler && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inHandler);
    std::this_thread::sleep_for(50ms);   // the listener now waits in Run

    handOver.Abandon();
    const auto start = std::chrono::steady_clock::now();
    m_endpoint.Deactivate();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline);
    ui.Pump();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(handedOver);
}

TEST_F(EndpointLan, HandlerMayDeactivateItsOwnEndpoint)
{
    m_endpoint.SetReadHandler(EachDatagram([&](const std::string &data, const std::string &peer) {
        m_endpoint.Deactivate();
        m_inbox.Push(data, peer);
    }));
    m_endpoint.Broadcast("stop", kPort);
    EXPECT_EQ(m_inbox.UntilMarker("stop").size(), 1u);
    m_endpoint.Deactivate();   // joins the listener that stopped itself
    EXPECT_TRUE(TPlainSocket(kPort).Bound());
}

#ifndef _WIN32
// Voluntary and involuntary context switches of one thread of this process.
long ContextSwitches(long tid)
{
    FILE *status = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/status").c_str(), "r");
    if (status == nullptr)
        return -1;
    long total = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        long count = 0;
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &count) == 1
            || std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &count) == 1)
            total += count;
    }
    std::fclose(status);
    return total;
}

// An idle chat must not cost CPU: the listener sleeps until a datagram
// comes or Deactivate wakes it, never on a timeout.
// The copy's own presence frame never wakes the listener on Linux; what
// differs from it in a byte or in length still arrives, whole.
TEST_F(EndpointLan, IgnoredDatagramsNeverReachTheHandler)
{
    const std::string ignored = "|S|\x01" "\xFF" "hosts";   // 10 bytes: two words and two single bytes
    m_endpoint.Deactivate();
    m_endpoint.IgnoreExactly(ignored);
    m_endpoint.Activate();
    std::string lastByte = ignored;
    lastByte.back() = 'T';
    std::string firstByte = ignored;
    firstByte.front() = '#';
    const std::vector<std::string> kept = {ignored + "x", ignored.substr(0, 9), ignored.substr(0, 8),
                                           lastByte, firstByte, ignored + std::string(1200, 'y')};
    for (const std::string &bytes : kept) {
        m_endpoint.Broadcast(ignored, kPort);
        m_endpoint.Broadcast(bytes, kPort);
    }
    m_endpoint.Broadcast("marker", kPort);
    std::vector<std::string> received;
    for (const TReceived &datagram : m_inbox.UntilMarker("marker"))
        received.push_back(datagram.Data);
    std::vector<std::string> expected(kept.begin(), kept.end() - 1);   // the long one: too long for the buffer
    expected.push_back("marker");
    EXPECT_EQ(received, expected);
}

TEST_F(EndpointLan, DatagramsFromAnIgnoredSourceNeverReachTheHandler)
{
    const std::string ignored = "own presence";
    m_endpoint.Deactivate();
    m_endpoint.IgnoreFrom(OwnAddress());
    m_endpoint.IgnoreExactly(ignored);
    m_endpoint.Activate();
    // Over loopback a datagram comes from 127.0.0.1: another source.
    const TPlainSocket other(0, false);
    m_endpoint.Broadcast("from this address", kPort);
    other.SendTo("127.0.0.1", kPort, "from elsewhere");
    other.SendTo("127.0.0.1", kPort, ignored);   // both rules hold together
    m_endpoint.Broadcast("from this address again", kPort);
    other.SendTo("127.0.0.1", kPort, "marker");
    std::vector<std::string> received;
    for (const TReceived &datagram : m_inbox.UntilMarker("marker"))
        received.push_back(datagram.Data + " " + datagram.Peer);
    EXPECT_EQ(received, (std::vector<std::string>{"from elsewhere 127.0.0.1", "marker 127.0.0.1"}));
}

TEST_F(EndpointLan, ListenerDoesNotWakeUpWhileIdle)
{
    std::atomic<long> listener{0};
    m_endpoint.SetReadHandler(EachDatagram([&](const std::string &data, const std::string &peer) {
        listener = static_cast<long>(::syscall(SYS_gettid));
        m_inbox.Push(data, peer);
    }));
    m_endpoint.Broadcast("settle", kPort);
    ASSERT_EQ(m_inbox.UntilMarker("settle").size(), 1u);
    std::this_thread::sleep_for(50ms);
    const long before = ContextSwitches(listener);
    std::this_thread::sleep_for(1s);
    const long after = ContextSwitches(listener);
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 1) << "the listener woke up while nothing arrived";
}

#endif

#ifdef _WIN32
// Where a broadcast would leave from: connect() on UDP picks the route and
// sends nothing. Under wine that is where the wineserver runs.
std::string BroadcastSource()
{
    const TWinsock winsock;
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
#endif

} // namespace
} // namespace corvella

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
    const std::string expected = corvella::OwnAddress();
    const std::string actual = corvella::BroadcastSource();
    if (expected.empty() || actual != expected) {
        std::printf("refusing to run: a broadcast would leave from %s, not from this virtual-LAN "
                    "host's '%s' (run through scripts/winehost)\n",
                    actual.c_str(), expected.c_str());
        return 2;
    }
#else
    if (!corvella::testing::InsideVirtualLanHost()) {
        std::puts("skipped: not inside a virtual LAN host (run through scripts/lan)");
        return 77;
    }
#endif
    return RUN_ALL_TESTS();
}
