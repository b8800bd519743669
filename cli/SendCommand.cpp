#include "cli/Commands.h"

#include "cli/Args.h"
#include "cli/LineSender.h"
#include "platform/PlatformError.h"
#include "platform/SocketPort.h"
#include "platform/TickSource.h"
#include "wire/Frame.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace corvella {

using std::chrono::system_clock;

void Complain(const std::string &text)
{
    std::fprintf(stderr, "corvella-cli: %s\n", text.c_str());
    std::fflush(stderr);
}

int RunSend(const TCliOptions &options)
{
    TSocketPort port;
    try {
        // Port 0: any free port, so that a window on this machine may hold 8290.
        port.Open(0);
    } catch (const EPlatformError &error) {
        Complain(std::string("Cannot open socket: ") + error.what());
        return kExitFailed;
    }
    const TSystemTick tick;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        system_clock::now().time_since_epoch());
    TLineSender sender(
        TSocketPort::HostName(), FirstMessageNumber(static_cast<std::uint64_t>(now.count())),
        [&port](const std::string &payload) { port.SendBroadcast(payload, kChatPort); }, tick,
        [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });

    static const std::string kTooLong =
        "The message is too long for the chosen targets. Shorten it or choose fewer targets.";
    // refused: the line that was not sent, given back on standard error.
    const auto sendOne = [&](const std::string &line, const std::string &where) {
        try {
            if (sender.Send(line, options.Targets) != TLineSender::TResult::TooLong)
                return true;
            Complain(where + kTooLong);
        } catch (const EPlatformError &error) {
            Complain(where + error.what());
        }
        return false;
    };

    if (!options.FromStdin)
        return sendOne(options.Text, "") ? kExitOk : kExitFailed;

    int status = kExitOk;
    std::string line;
    for (unsigned long number = 1; std::getline(std::cin, line); ++number) {
        if (!sendOne(line, "line " + std::to_string(number) + " not sent: ")) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
            status = kExitFailed;
        }
    }
    return status;
}

} // namespace corvella
