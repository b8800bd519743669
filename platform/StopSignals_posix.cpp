#include "platform/StopSignals.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace corvella {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kShutdown = 0;

// The write end of the self-pipe, for the handler: the one thing it does
// is write a byte, which is async-signal-safe.
volatile std::sig_atomic_t g_pipeWrite = -1;

extern "C" void OnSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipeWrite, &byte, 1);
    errno = saved;
}

} // namespace

struct TStopSignals::TNative
{
    int PipeRead = -1;
    int PipeWrite = -1;
    std::thread Watcher;
    struct sigaction Saved[std::size(kSignals)] = {};
};

TStopSignals::TStopSignals(std::function<void()> onStop) : m_native(std::make_unique<TNative>())
{
    if (g_pipeWrite != -1)
        throw EPlatformError("the stop signals are taken already");
    int ends[2];
    if (::pipe(ends) != 0)
        throw EPlatformError(std::string("cannot create the signal pipe: ") + std::strerror(errno));
    m_native->PipeRead = ends[0];
    m_native->PipeWrite = ends[1];
    for (const int fd : ends)
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    g_pipeWrite = m_native->PipeWrite;

    m_native->Watcher = std::thread([fd = m_native->PipeRead, onStop = std::move(onStop)] {
        bool stopped = false;
        for (;;) {
            char byte = kShutdown;
            const ssize_t got = ::read(fd, &byte, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || byte == kShutdown)
                return;
            // A second signal while the first is being handled changes nothing.
            if (!stopped) {
                stopped = true;
                onStop();
            }
        }
    });

    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &m_native->Saved[i]);
}

TStopSignals::~TStopSignals()
{
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &m_native->Saved[i], nullptr);
    const char byte = kShutdown;
    [[maybe_unused]] const ssize_t written = ::write(m_native->PipeWrite, &byte, 1);
    m_native->Watcher.join();
    g_pipeWrite = -1;
    ::close(m_native->PipeRead);
    ::close(m_native->PipeWrite);
}

} // namespace corvella
