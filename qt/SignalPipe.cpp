/*
 * Carries POSIX signals out of the handler and into the Qt event loop over a socket pair. The
 * constructor publishes the write end in g_writeFd before it installs a handler, so a signal that
 * comes at once already has somewhere to go. Handler writes one byte, the notifier wakes the loop,
 * and ReadPending emits Received for each byte it finds. Release undoes the setup.
 */
#include "qt/SignalPipe.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace corvella::qt {

namespace {

// The write end, for the handler: a plain int that it may read at any time.
std::atomic<int> g_writeFd{-1};

// Both ends must not block: the handler would hang on a full buffer, and ReadPending reads until
// nothing is left. Close-on-exec keeps the pair out of programs started from here.
void SetFlags(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0
        || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        throw std::runtime_error("signal pipe: cannot set descriptor flags");
}

} // namespace

TSignalPipe::TSignalPipe(std::initializer_list<int> handled, QObject *parent) : QObject(parent)
{
    if (g_writeFd.load() >= 0)
        throw std::runtime_error("signal pipe: one already exists");
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds) != 0)
        throw std::runtime_error("signal pipe: socketpair failed");
    try {
        SetFlags(m_fds[0]);
        SetFlags(m_fds[1]);
        g_writeFd = m_fds[1];
        m_notifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &TSignalPipe::ReadPending);
        for (const int signal : handled) {
            struct sigaction action = {};
            action.sa_handler = &TSignalPipe::Handler;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            TSaved saved{signal, {}};
            if (::sigaction(signal, &action, &saved.Action) != 0)
                throw std::runtime_error("signal pipe: cannot handle signal " + std::to_string(signal));
            // Recorded only after sigaction has succeeded, so Release restores just the signals
            // that were changed.
            m_saved.push_back(saved);
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, so a partial setup is undone
        // here.
        Release();
        throw;
    }
}

TSignalPipe::~TSignalPipe()
{
    Release();
}

void TSignalPipe::Release()
{
    for (const TSaved &saved : m_saved)
        ::sigaction(saved.Signal, &saved.Action, nullptr);
    m_saved.clear();
    if (g_writeFd.load() == m_fds[1])
        g_writeFd = -1;
    m_notifier.reset();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
    m_fds[0] = m_fds[1] = -1;
}

void TSignalPipe::Handler(int signal)
{
    // Async-signal-safe only: one write, errno kept for the code it interrupted.
    const int savedErrno = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        // SIGTERM, for instance, travels as the byte 15 and comes out as Received(15).
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void TSignalPipe::ReadPending()
{
    unsigned char bytes[64];
    for (;;) {
        const ssize_t count = ::read(m_fds[0], bytes, sizeof bytes);
        if (count <= 0)
            break;   // drained (EAGAIN), or interrupted: the notifier comes again
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT Received(bytes[i]);
    }
}

} // namespace corvella::qt
