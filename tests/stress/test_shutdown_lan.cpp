// Start, receive under traffic, close: 200 times in one process, with the
// real endpoint on one host of a virtual LAN and a thread broadcasting to
// it all along. Every close must end within a second and leave no thread
// behind. Refuses to run anywhere but inside the virtual LAN: it broadcasts.

#include "components/Faults.h"
#include "components/KelTimer.h"
#include "fakes/Fakes.h"
#include "fakes/QtFakes.h"
#include "platform/SocketUdpEndpoint.h"
#include "platform/TickSource.h"
#include "core/Roster.h"
#include "qt/uUdpChat.h"
#include "wire/Frame.h"

#include <QApplication>
#include <QCoreApplication>

#include "fakes/VirtualLan.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace corvella::testing {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr int kCycles = 200;
constexpr auto kCloseLimit = 1s;
constexpr auto kCycleHang = 20s;          // a cycle that takes this long is hung
constexpr auto kFirstDatagramDeadline = 5s;
// A joined thread can still be listed for a moment, until the kernel has
// reaped it; on a busy machine that moment is longer. A bound, not a wait.
constexpr auto kThreadsGoneDeadline = 5s;
// The traffic is bounded whatever happens to the test.
constexpr long kTrafficMaxDatagrams = 5'000'000;
constexpr auto kTrafficMaxTime = 300s;

long ThreadCount()
{
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    long count = 0;
    while (const dirent *entry = readdir(dir))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
    return count;
}

double Milliseconds(TClock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Broadcasts a mix of frames to the chat port from a port of its own, a
// burst at a time, until stopped or its bounds are reached.
class TTraffic
{
public:
    TTraffic()
    {
        const std::string magic(kMagicWord);
        for (int i = 0; i < 64; ++i) {
            const std::string name = "LOAD" + std::to_string(i);
            m_frames.push_back(SeptetPack(magic + "|S|" + name));
            m_frames.push_back(SeptetPack(magic + "|M|" + std::to_string(i) + '|' + name + "||load " + name));
            m_frames.push_back(SeptetPack(magic + "|M|" + std::to_string(i) + '|' + name + "| NOBODY |private"));
            if (i % 8 == 0)
                m_frames.push_back(SeptetPack(magic + "|X|" + name));
        }
        m_frames.push_back(SeptetPack(magic + "|C|TEST|||"));
        m_frames.push_back(SeptetPack("quelmarid|S|FOREIGN"));
        m_frames.push_back(std::string(1100, 'x'));   // dropped by the endpoint
        m_frames.push_back("\x7f\xff\x00\x01");
        std::shuffle(m_frames.begin(), m_frames.end(), std::mt19937(8290));

        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        if (m_socket < 0 || ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            throw std::runtime_error("traffic: cannot open a broadcast socket");
        m_thread = std::thread([this] { Run(); });
    }

    ~TTraffic()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        ::close(m_socket);
    }

    TTraffic(const TTraffic &) = delete;
    TTraffic &operator=(const TTraffic &) = delete;

    long Sent() const { return m_sent.load(); }

private:
    void Run()
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(kChatPort);
        target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        const TClock::time_point end = TClock::now() + kTrafficMaxTime;
        std::size_t next = 0;
        std::unique_lock lock(m_mutex);
        while (!m_stop && m_sent < kTrafficMaxDatagrams && TClock::now() < end) {
            lock.unlock();
            for (int burst = 0; burst < 16; ++burst) {
                const std::string &frame = m_frames[next++ % m_frames.size()];
                if (::sendto(m_socket, frame.data(), frame.size(), 0,
                             reinterpret_cast<const sockaddr *>(&target), sizeof target) >= 0)
                    ++m_sent;
            }
            lock.lock();
            m_wake.wait_for(lock, 500us, [this] { return m_stop; });
        }
    }

    std::vector<std::string> m_frames;
    int m_socket = -1;
    std::atomic<long> m_sent{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// Aborts the process when a cycle hangs, naming the cycle: a deadlock must
// fail the test, not stall it until ctest's own timeout.
class TWatchdog
{
public:
    TWatchdog() : m_thread([this] { Run(); }) {}

    ~TWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    TWatchdog(const TWatchdog &) = delete;
    TWatchdog &operator=(const TWatchdog &) = delete;

    void Arm(int cycle)
    {
        std::lock_guard lock(m_mutex);
        m_cycle = cycle;
        m_deadline = TClock::now() + kCycleHang;
        m_changed.notify_all();
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (m_cycle >= 0 && TClock::now() >= m_deadline) {
                std::fprintf(stderr, "hung: cycle %d did not end within %lld s\n", m_cycle,
                             static_cast<long long>(std::chrono::seconds(kCycleHang).count()));
                std::abort();
            }
            m_changed.wait_for(lock, 100ms);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    int m_cycle = -1;
    TClock::time_point m_deadline;
    std::thread m_thread;
};

struct TCycleResult
{
    TClock::duration Close{};
    std::size_t Hosts = 0;
    int Lines = 0;
};

class ShutdownUnderLoad : public ::testing::Test
{
protected:
    // One cycle: a window on a fresh endpoint, datagrams handled until 0
    // to 24 ms after the first one, the presence tick firing every few
    // milliseconds (its sweeps handed over like the datagrams), then close.
    void Cycle(int cycle, TCycleResult &result)
    {
        TFakeSettings settings;
        TFakeTray tray;
        TFakeDialogs dialogs;
        TFakeShell shell;
        TFakeBeeper beeper;
        auto endpoint = std::make_unique<TSocketUdpEndpoint>();
        auto window = std::make_unique<TFUdpChat>(
            TWindowServices{endpoint.get(), &m_tick, &settings, &tray, &dialogs, &shell, &beeper});
        ASSERT_FALSE(window->StartFailed()) << "cycle " << cycle << ": the port could not be bound";
        (&window->Core().PresenceTimer())
            ->SetInterval(static_cast<std::uint32_t>(1 + cycle % 7));

        const auto handled = [&] { return !window->Roster().Table().empty() || beeper.Beeps > 0; };
        const TClock::time_point start = TClock::now();
        const TClock::duration busy = std::chrono::milliseconds(cycle % 25);
        while (!handled() || TClock::now() - start < busy) {
            ASSERT_LT(TClock::now() - start, kFirstDatagramDeadline)
                << "cycle " << cycle << ": no datagram was handled";
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        result.Hosts = window->Roster().Table().size();
        result.Lines = beeper.Beeps;

        const TClock::time_point closing = TClock::now();
        window->close();
        window.reset();
        endpoint.reset();
        result.Close = TClock::now() - closing;
        EXPECT_TRUE(dialogs.Boxes.empty()) << "cycle " << cycle << ": a box was shown";
    }

    TSystemTick m_tick;
};

TEST_F(ShutdownUnderLoad, EveryCloseEndsPromptlyAndLeavesNoThread)
{
    TTraffic traffic;
    TWatchdog watchdog;

    // The first window may start threads that Qt then keeps for the
    // process; the baseline is taken after it, once the window's own threads
    // have gone: a thread joined during the close may still be listed for a
    // while, and a baseline counting it would be one too high. It is the
    // lowest count seen until the count is back to where it was before the
    // window, or until the bound.
    const long before = ThreadCount();
    ASSERT_GT(before, 0);
    TCycleResult warmUp;
    watchdog.Arm(0);
    Cycle(0, warmUp);
    ASSERT_FALSE(HasFatalFailure());
    long baseline = ThreadCount();
    for (const TClock::time_point closed = TClock::now();
         baseline > before && TClock::now() - closed < kThreadsGoneDeadline;) {
        std::this_thread::sleep_for(1ms);
        baseline = std::min(baseline, ThreadCount());
    }
    ASSERT_GT(baseline, 0);

    TClock::duration slowest{};
    TClock::duration total{};
    long lines = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        watchdog.Arm(cycle);
        TCycleResult result;
        Cycle(cycle, result);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_LT(result.Close, kCloseLimit)
            << "cycle " << cycle << ": closing took " << Milliseconds(result.Close) << " ms";

        // Left behind means above the baseline once the close has settled;
        // fewer is fine (a thread Qt kept may have ended since).
        const TClock::time_point closed = TClock::now();
        long threads = ThreadCount();
        while (threads > baseline && TClock::now() - closed < kThreadsGoneDeadline) {
            std::this_thread::sleep_for(1ms);
            threads = ThreadCount();
        }
        ASSERT_LE(threads, baseline) << "cycle " << cycle << ": threads left behind ("
                                     << threads << " threads, baseline " << baseline << ")";

        slowest = std::max(slowest, result.Close);
        total += result.Close;
        lines += result.Lines;
    }
    std::printf("figure: %d cycles, close mean %.2f ms, slowest %.2f ms; %ld datagrams sent, "
                "%ld lines shown; %ld threads at rest\n",
                kCycles, Milliseconds(total) / kCycles, Milliseconds(slowest), traffic.Sent(), lines,
                baseline);
    // Under load and through every close, no error was swallowed on the
    // way from the socket to the log.
    for (const TFaultSite site : {TFaultSite::ReadHandler, TFaultSite::QueueTurn, TFaultSite::QueueCall,
                                  TFaultSite::Datagram, TFaultSite::Sweep})
        EXPECT_EQ(FaultCount(site), 0u) << FaultSiteName(site);
}

} // namespace
} // namespace corvella::testing

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!corvella::testing::InsideVirtualLanHost()) {
        std::puts("skipped: not inside a virtual LAN host (run through scripts/lan)");
        return 77;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
