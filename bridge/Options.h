#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

struct TBrokerAddress
{
    std::string Host;
    std::uint16_t Port = 0;
};

// At most this many --broker options.
constexpr std::size_t kMaxBrokers = 8;

struct TBridgeOptions
{
    bool Help = false;
    bool Version = false;
    // Tried in this order; the first is the one to be on whenever it
    // answers. All of one scheme: Tls says which.
    std::vector<TBrokerAddress> Brokers;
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
    std::vector<std::string> Warnings;           // to say, and go on
};

// args: the arguments after the program's name. A --config file is read
// first; the command line's options override it.
TOptionsResult ParseBridgeOptions(const std::vector<std::string> &args);

// The first line of a password file, without its line end.
// false (with why) when it cannot be read, is empty, or every user may
// read it; warning says when its group may.
bool ReadPasswordFile(const std::string &path, std::string &password, std::string &error,
                      std::string &warning);

// A password file or key: refused (false, with why) when every user may
// read or write it; warning, when its group may.
bool CheckSecretFileMode(const std::string &path, const std::string &what, std::string &error,
                         std::string &warning);

// text as it may be echoed in a message: at most 64 characters (then
// "..."), anything but printable ASCII as '?'.
std::string Echo(std::string_view text);

// "host:port"
std::string BrokerName(const TBrokerAddress &broker);

std::string BridgeUsageText();

} // namespace corvella::bridge
