/*
 * Runs a thread that sleeps in poll on two descriptors, the output and a private pipe. A hang-up
 * on the output calls the callback and ends the thread; the destructor ends a waiting thread by
 * writing to the pipe.
 */
#include "cli/OutputHangUp.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace corvella {

struct TOutputHangUp::TNative
{
    int WakeRead = -1;
    int WakeWrite = -1;
    std::thread Watcher;
};

TOutputHangUp::TOutputHangUp(int fd, std::function<void()> onHangUp) : m_native(std::make_unique<TNative>())
{
    int ends[2];
    if (::pipe(ends) != 0)
        throw EPlatformError(std::string("cannot create the output watcher's pipe: ") + std::strerror(errno));
    m_native->WakeRead = ends[0];
    m_native->WakeWrite = ends[1];
    for (const int end : ends)
        ::fcntl(end, F_SETFD, ::fcntl(end, F_GETFD) | FD_CLOEXEC);

    m_native->Watcher = std::thread([fd, wake = m_native->WakeRead, onHangUp = std::move(onHangUp)] {
        // No events asked for: poll reports a hang-up and an error (a pipe's
        // write end whose reader has gone) whatever is asked.
        pollfd watched[2] = {{fd, 0, 0}, {wake, POLLIN, 0}};
        for (;;) {
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Tested first, so that a stop wins over a hang-up seen in the same poll. POLLNVAL (fd
            // not open) would make every poll return at once.
            if (watched[1].revents != 0 || (watched[0].revents & POLLNVAL) != 0)
                return;
            if ((watched[0].revents & (POLLHUP | POLLERR)) != 0) {
                onHangUp();
                return;
            }
        }
    });
}

TOutputHangUp::~TOutputHangUp()
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(m_native->WakeWrite, &byte, 1);
    // Before the closes, since the thread may still poll the pipe; onHangUp must not destroy this
    // object, or the thread would join itself.
    m_native->Watcher.join();
    ::close(m_native->WakeRead);
    ::close(m_native->WakeWrite);
}

} // namespace corvella
