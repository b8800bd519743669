// corvella-cli: the Corvella LAN chat from a terminal and from scripts.

#include "cli/Args.h"
#include "cli/Commands.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int Run(const std::vector<std::string> &arguments)
{
    using namespace corvella;
#ifdef SIGPIPE
    // A closed output is seen as a write error, so that listen still says goodbye.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const TParseResult parsed = ParseArguments(arguments);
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

#ifdef _WIN32
// UTF-8 from the UTF-16 the system hands over: the narrow arguments
// would come in the ANSI code page, where "é" is one byte and "€" may be
// none. A lone surrogate becomes U+FFFD, which the text rules refuse.
std::string Utf8(const wchar_t *wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, bytes.data(), size, nullptr, nullptr);
    bytes.resize(bytes.size() - 1);
    return bytes;
}
#endif

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(Utf8(argv[i]));
    return Run(arguments);
}
#else
int main(int argc, char **argv)
{
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
