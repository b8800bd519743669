#include "cli/System.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace corvella {

int WriteStandardOutput(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

bool StandardInputOpen()
{
    return ::fcntl(STDIN_FILENO, F_GETFD) != -1 || errno != EBADF;
}

std::uint32_t SystemRandom32()
{
    std::uint32_t value = 0;
    for (;;) {
        const ssize_t got = ::getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value))
            return value;
        if (got < 0 && errno != EINTR)
            throw EPlatformError(std::string("no random number from the system: ") + std::strerror(errno));
    }
}

} // namespace corvella
