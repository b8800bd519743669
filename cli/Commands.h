#pragma once

#include <string>

namespace corvella {

struct TCliOptions;

// Exit statuses of corvella-cli.
enum TExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,      // a line refused, a socket or output error
    kExitUsage = 2,
    kExitPortTaken = 3,   // another copy holds port 8290 on this machine
};

// "corvella-cli: " + text on standard error.
void Complain(const std::string &text);

// Writes text to standard output: kExitOk, or kExitFailed with a message
// when it cannot be written (a full disk, a closed pipe).
int PrintOut(const std::string &text);

int RunSend(const TCliOptions &options);
int RunListen(const TCliOptions &options);
int RunWho(const TCliOptions &options);

} // namespace corvella
