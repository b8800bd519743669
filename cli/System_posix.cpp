#include "cli/System.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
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

std::optional<std::string> TransliterateCharacter(std::string_view utf8Character)
{
    // The transliteration tables come with the character type's locale:
    // C.UTF-8's generic ones, on this thread only, so that the result does
    // not depend on the user's language (the plain C locale has none).
    static const locale_t kUtf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    const locale_t previous = kUtf8 ? ::uselocale(kUtf8) : locale_t(nullptr);
    std::optional<std::string> result;
    const iconv_t conversion = ::iconv_open("ASCII//TRANSLIT", "UTF-8");
    if (conversion != reinterpret_cast<iconv_t>(-1)) {
        std::string in(utf8Character);
        char out[64];
        char *inPointer = in.data();
        std::size_t inLeft = in.size();
        char *outPointer = out;
        std::size_t outLeft = sizeof out;
        const std::size_t converted = ::iconv(conversion, &inPointer, &inLeft, &outPointer, &outLeft);
        std::string ascii(out, static_cast<std::size_t>(outPointer - out));
        // iconv puts "?" where it has no ASCII for a character.
        if (converted != static_cast<std::size_t>(-1) && inLeft == 0 && !ascii.empty() && ascii != "?")
            result = std::move(ascii);
        ::iconv_close(conversion);
    }
    if (kUtf8)
        ::uselocale(previous);
    return result;
}

} // namespace corvella
