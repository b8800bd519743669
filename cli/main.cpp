// corvella-cli: the Corvella LAN chat from a terminal and from scripts.

#include "cli/Args.h"
#include "cli/Commands.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    using namespace corvella;
#ifdef SIGPIPE
    // A closed output is seen as a write error, so that listen still says goodbye.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const TParseResult parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.Error.empty()) {
        std::fprintf(stderr, "corvella-cli: %s\nTry 'corvella-cli --help'.\n", parsed.Error.c_str());
        return kExitUsage;
    }
    try {
        switch (parsed.Options.Command) {
        case TCliOptions::TCommand::Help:
            return PrintOut(UsageText());
        case TCliOptions::TCommand::Version:
            return PrintOut("corvella-cli " + std::to_string(CORVELLA_VERSION_MAJOR) + "."
                            + std::to_string(CORVELLA_VERSION_MINOR) + "." + std::to_string(CORVELLA_VERSION_PATCH)
                            + "." + std::to_string(CORVELLA_VERSION_TWEAK) + "\n");
        case TCliOptions::TCommand::Send:
            return RunSend(parsed.Options);
        case TCliOptions::TCommand::Listen:
            return RunListen(parsed.Options);
        case TCliOptions::TCommand::Who:
            return RunWho(parsed.Options);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "corvella-cli: %s\n", error.what());
    }
    return kExitFailed;
}
