#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvella::bridge {

// How corvella-bridge ends; the man page and docs/bridge.md list them.
enum class TExitStatus : int {
    Stopped = 0,        // SIGTERM, SIGINT or SIGHUP; --help, --version
    Failure = 1,        // anything unforeseen
    Usage = 2,          // bad options or configuration file
    FileUnreadable = 3, // a password, CA, certificate, key or configuration file
    NoSocket = 4,       // UDP port 8290 could not be bound, or no link to broadcast on
    LoginRefused = 5,   // the broker refused the user name, password or client
    TlsFailed = 6,      // the broker's certificate, or the TLS set-up, failed
    SecondBridge = 7,   // another bridge already serves this segment
};

struct TBridgeOptions
{
    bool Help = false;
    bool Version = false;
    std::string BrokerHost;
    std::uint16_t BrokerPort = 0;
    bool Tls = true;
    std::string Segment;
    std::string Topic = "corvella";
    std::string CaFile;
    std::string CaPath = "/etc/ssl/certs";   // when no CA file is named
    std::string User;
    std::string PasswordFile;
    std::string CertFile;
    std::string KeyFile;
    std::uint32_t Rate = 200;
    bool ForwardCommands = false;
    bool AllowPlain = false;
    std::string ConfigFile;
};

struct TOptionsResult
{
    TBridgeOptions Options;
    TExitStatus Status = TExitStatus::Stopped;   // not Stopped: Error says why
    std::string Error;
};

// args: the arguments after the program's name. A --config file is read
// first; the command line's options override it.
TOptionsResult ParseBridgeOptions(const std::vector<std::string> &args);

// The first line of a password file, without its line end.
// false (with why) when it cannot be read or is empty.
bool ReadPasswordFile(const std::string &path, std::string &password, std::string &error);

std::string BridgeUsageText();

} // namespace corvella::bridge
