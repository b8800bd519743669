#include "cli/Commands.h"

#include "cli/Args.h"
#include "cli/LineSender.h"
#include "cli/PlainText.h"
#include "cli/SendText.h"
#include "cli/System.h"
#include "core/ChatCore.h"
#include "core/Presentation.h"
#include "platform/PlatformError.h"
#include "platform/SocketPort.h"
#include "platform/TickSource.h"
#include "wire/Frame.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace corvella {

namespace {

// One line of standard input without its line end, bytes as they are
// (a NUL included). False at the end; error then holds the errno of a
// failed read, or 0.
bool ReadLine(std::string &line, int &error)
{
    line.clear();
    error = 0;
    int c = 0;
    while ((c = std::getc(stdin)) != EOF) {
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    if (std::ferror(stdin)) {
        error = errno ? errno : EIO;
        return false;
    }
    return !line.empty();
}

} // namespace

void Complain(const std::string &text)
{
    std::fprintf(stderr, "corvella-cli: %s\n", text.c_str());
    std::fflush(stderr);
}

int RunSend(const TCliOptions &options)
{
    // Judged before anything opens: nothing goes out for a refused name or text.
    for (const std::string &target : options.Targets) {
        if (const std::string refused = RefusedTargetName(target); !refused.empty()) {
            Complain("not sent: " + refused + ".");
            return kExitFailed;
        }
    }
    TSendText given;
    if (!options.FromStdin) {
        given = PrepareSendText(options.Text, options.Transliterate, options.Lossy);
        if (!given.Error.empty()) {
            Complain("not sent: " + given.Error + ".");
            return kExitFailed;
        }
    } else if (!StandardInputOpen()) {
        Complain("cannot read standard input: it is closed");
        return kExitFailed;
    }

    std::uint32_t firstNumber = 0;
    try {
        // Each run its own numbers: receivers drop a line whose number and
        // address repeat the last one shown, and runs numbered from a clock
        // a few microseconds apart would follow on from each other.
        firstNumber = FirstMessageNumber(SystemRandom32());
    } catch (const EPlatformError &error) {
        Complain(error.what());
        return kExitFailed;
    }
    TSocketPort port;
    try {
        // Port 0: any free port, so that a window on this machine may hold 8290.
        port.Open(0);
    } catch (const EPlatformError &error) {
        Complain(std::string("Cannot open socket: ") + error.what());
        return kExitFailed;
    }
    const TSystemTick tick;
    TLineSender sender(
        TSocketPort::HostName(), firstNumber,
        [&port](const std::string &payload) { port.SendBroadcast(payload, kChatPort); }, tick,
        [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });

    // The window's own words for a line that is too long.
    static const std::string kTooLong = ShownForSend({TSendStatus::TooLong, {}}).Box->Text;
    // refused: the line that was not sent, given back on standard error.
    const auto sendOne = [&](const std::string &text, const std::string &where) {
        try {
            if (sender.Send(text, options.Targets) != TLineSender::TResult::TooLong)
                return true;
            Complain(where + kTooLong);
        } catch (const EPlatformError &error) {
            Complain(where + error.what());
        }
        return false;
    };

    if (!options.FromStdin)
        return sendOne(given.Text, "") ? kExitOk : kExitFailed;

    int status = kExitOk;
    std::string line;
    int readError = 0;
    for (unsigned long number = 1; ReadLine(line, readError); ++number) {
        const std::string where = "line " + std::to_string(number) + " not sent: ";
        const TSendText text = PrepareSendText(line, options.Transliterate, options.Lossy);
        const bool sent = text.Error.empty() ? sendOne(text.Text, where)
                                             : (Complain(where + text.Error + "."), false);
        if (!sent) {
            // Escaped as listen prints text: what is given back may be what
            // the terminal must not be sent.
            std::fprintf(stderr, "%s\n", PlainText(line).c_str());
            std::fflush(stderr);
            status = kExitFailed;
        }
    }
    if (readError != 0) {
        Complain(std::string("cannot read standard input: ") + std::strerror(readError));
        status = kExitFailed;
    }
    return status;
}

} // namespace corvella
