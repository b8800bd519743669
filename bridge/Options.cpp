#include "bridge/Options.h"

#include "bridge/Envelope.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace corvella::bridge {

namespace {

// Options that take a value; the rest are flags.
const std::map<std::string, std::string TBridgeOptions::*> kTextOptions = {
    {"segment", &TBridgeOptions::Segment},   {"topic", &TBridgeOptions::Topic},
    {"cafile", &TBridgeOptions::CaFile},     {"capath", &TBridgeOptions::CaPath},
    {"user", &TBridgeOptions::User},         {"password-file", &TBridgeOptions::PasswordFile},
    {"cert", &TBridgeOptions::CertFile},     {"key", &TBridgeOptions::KeyFile},
};
const std::map<std::string, bool TBridgeOptions::*> kFlags = {
    {"forward-commands", &TBridgeOptions::ForwardCommands},
    {"allow-plain", &TBridgeOptions::AllowPlain},
};

// Longest configuration line read; a longer one is refused unread.
constexpr std::size_t kLongestLine = 4096;

// One line of in, without its end; false at the end of the input. A line
// longer than kLongestLine sets tooLong and is skipped unkept.
bool ReadBoundedLine(std::istream &in, std::string &line, bool &tooLong)
{
    line.clear();
    tooLong = false;
    std::streambuf *buffer = in.rdbuf();
    bool any = false;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof())
            return any;
        any = true;
        if (c == '\n')
            return true;
        if (line.size() < kLongestLine)
            line.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
}

struct TParser
{
    TOptionsResult Result;
    std::vector<std::string> Brokers;
    std::string Rate;
    // Where each option was set in the source read now, so that a second
    // setting is refused naming both places.
    std::map<std::string, std::string> SetAt;
    bool BrokersFromCommandLine = false;

    bool Fail(TExitStatus status, std::string error)
    {
        if (Result.Error.empty()) {
            Result.Status = status;
            Result.Error = std::move(error);
        }
        return false;
    }

    // One option by its long name; `from` says where it was written.
    bool Set(const std::string &name, const std::string *value, bool &usedValue,
             const std::string &from, bool commandLine)
    {
        TBridgeOptions &o = Result.Options;
        usedValue = false;
        if (name == "password")
            return Fail(TExitStatus::Usage, "a password is never given " + from +
                                                " (anyone can read it there): use --password-file");
        const bool isFlag = kFlags.count(name) != 0;
        const bool takesValue = kTextOptions.count(name) || name == "broker" || name == "rate";
        if (!isFlag && !takesValue)
            return Fail(TExitStatus::Usage, "unknown option '" + Echo(name) + "' " + from);
        if (takesValue && value == nullptr)
            return Fail(TExitStatus::Usage, "option '" + name + "' needs a value " + from);
        if (takesValue && value->empty())
            return Fail(TExitStatus::Usage, "option '" + name + "' has an empty value " + from);
        // Only --broker makes a list; any other option twice in one place
        // is a slip that would otherwise be taken silently.
        if (name != "broker") {
            const auto [at, fresh] = SetAt.emplace(name, from);
            if (!fresh)
                return Fail(TExitStatus::Usage,
                            "option '" + name + "' given twice, " + at->second + " and " + from);
        }
        if (isFlag) {
            o.*(kFlags.at(name)) = true;
            return true;
        }
        usedValue = true;
        if (name == "broker") {
            // The command line's brokers replace the file's.
            if (commandLine && !BrokersFromCommandLine) {
                Brokers.clear();
                BrokersFromCommandLine = true;
            }
            if (Brokers.size() == kMaxBrokers)
                return Fail(TExitStatus::Usage, "more than " + std::to_string(kMaxBrokers) +
                                                    " brokers " + from);
            Brokers.push_back(*value);
        } else if (name == "rate") {
            Rate = *value;
        } else {
            o.*(kTextOptions.at(name)) = *value;
        }
        return true;
    }

    bool ReadConfig(const std::string &path)
    {
        std::ifstream in(path);
        if (!in)
            return Fail(TExitStatus::FileUnreadable,
                        "cannot read the configuration file " + path + ": " + std::strerror(errno));
        std::string line;
        bool tooLong = false;
        for (int number = 1; ReadBoundedLine(in, line, tooLong); ++number) {
            const std::string where = "in " + path + " line " + std::to_string(number);
            if (tooLong)
                return Fail(TExitStatus::Usage, "a line longer than " + std::to_string(kLongestLine) +
                                                    " bytes " + where);
            const auto first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos || line[first] == '#')
                continue;
            const auto equals = line.find('=');
            auto trim = [](std::string text) {
                const auto begin = text.find_first_not_of(" \t\r");
                const auto end = text.find_last_not_of(" \t\r");
                return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
            };
            const std::string name = trim(line.substr(0, equals));
            bool used = false;
            if (equals == std::string::npos) {
                if (!Set(name, nullptr, used, where, false))
                    return false;
            } else {
                const std::string value = trim(line.substr(equals + 1));
                if (kFlags.count(name))
                    return Fail(TExitStatus::Usage, "'" + name + "' takes no value " + where);
                if (!Set(name, &value, used, where, false))
                    return false;
            }
        }
        if (in.bad())
            return Fail(TExitStatus::FileUnreadable,
                        "cannot read the configuration file " + path + ": " + std::strerror(errno));
        SetAt.clear();
        return true;
    }

    // The scheme goes to o.Tls; false with why, which never repeats the
    // URL when it may hold a password.
    bool ParseBroker(const std::string &url, TBrokerAddress &broker, bool &tls)
    {
        std::string rest;
        if (url.rfind("mqtts://", 0) == 0) {
            tls = true;
            rest = url.substr(8);
        } else if (url.rfind("mqtt://", 0) == 0) {
            tls = false;
            rest = url.substr(7);
        } else {
            return Fail(TExitStatus::Usage,
                        "the broker must be given as mqtts://HOST[:PORT] (or mqtt://HOST[:PORT])");
        }
        if (rest.find('@') != std::string::npos)
            return Fail(TExitStatus::Usage,
                        "a broker URL holds no user name or password (anyone could read it, and "
                        "it would show in every message): use --user and --password-file");
        const auto colon = rest.rfind(':');
        broker.Host = rest.substr(0, colon);
        broker.Port = tls ? 8883 : 1883;
        if (colon != std::string::npos) {
            const std::string port = rest.substr(colon + 1);
            unsigned value = 0;
            const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
                return Fail(TExitStatus::Usage, "bad broker port '" + Echo(port) + "'");
            broker.Port = static_cast<std::uint16_t>(value);
        }
        if (broker.Host.empty() || broker.Host.find_first_of("/?# ") != std::string::npos)
            return Fail(TExitStatus::Usage, "bad broker host in '" + Echo(url) + "'");
        return true;
    }

    bool Check()
    {
        TBridgeOptions &o = Result.Options;
        if (o.Help || o.Version)
            return true;
        if (Brokers.empty())
            return Fail(TExitStatus::Usage, "no broker: give --broker mqtts://HOST[:PORT]");
        for (const std::string &url : Brokers) {
            TBrokerAddress broker;
            bool tls = true;
            if (!ParseBroker(url, broker, tls))
                return false;
            if (!o.Brokers.empty() && tls != o.Tls)
                return Fail(TExitStatus::Usage, "the brokers mix mqtts:// and mqtt://: give all of one");
            for (const TBrokerAddress &earlier : o.Brokers) {
                if (BrokerName(earlier) == BrokerName(broker))
                    return Fail(TExitStatus::Usage, "the broker " + Echo(BrokerName(broker)) +
                                                        " is given twice");
            }
            o.Tls = tls;
            o.Brokers.push_back(broker);
        }
        if (!o.Tls && !o.AllowPlain)
            return Fail(TExitStatus::Usage, "mqtt:// sends every line and password in the clear: "
                                            "use mqtts://, or add --allow-plain");
        if (o.Segment.empty())
            return Fail(TExitStatus::Usage, "no segment: give --segment NAME");
        if (!ValidTopicWord(o.Segment))
            return Fail(TExitStatus::Usage, "bad segment name '" + Echo(o.Segment) +
                                                "' (1 to 64 letters, digits, '.', '_', '-')");
        if (o.Topic.empty() || o.Topic.find_first_of("#+") != std::string::npos ||
            o.Topic.front() == '/' || o.Topic.back() == '/')
            return Fail(TExitStatus::Usage, "bad topic '" + Echo(o.Topic) + "'");
        if (!Rate.empty()) {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(Rate.data(), Rate.data() + Rate.size(), value);
            if (error != std::errc() || end != Rate.data() + Rate.size() || value == 0 || value > 1000000)
                return Fail(TExitStatus::Usage,
                            "bad rate '" + Echo(Rate) + "' (1 to 1000000 datagrams a second)");
            o.Rate = value;
        }
        if (!o.PasswordFile.empty() && o.User.empty())
            return Fail(TExitStatus::Usage, "--password-file needs --user");
        if (o.CertFile.empty() != o.KeyFile.empty())
            return Fail(TExitStatus::Usage, "--cert and --key go together");
        if (!o.Tls && !o.CertFile.empty())
            return Fail(TExitStatus::Usage, "a client certificate needs mqtts://");
        for (const std::string *file : {&o.CaFile, &o.CertFile, &o.KeyFile}) {
            if (!file->empty() && !std::ifstream(*file))
                return Fail(TExitStatus::FileUnreadable,
                            "cannot read " + *file + ": " + std::strerror(errno));
        }
        if (!o.KeyFile.empty()) {
            std::string error, warning;
            if (!CheckSecretFileMode(o.KeyFile, "key", error, warning))
                return Fail(TExitStatus::FileUnreadable, error);
            if (!warning.empty())
                Result.Warnings.push_back(warning);
        }
        return true;
    }
};

} // namespace

std::string Echo(std::string_view text)
{
    constexpr std::size_t kLongest = 64;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
    }
    if (text.size() > kLongest)
        out += "...";
    return out;
}

std::string BrokerName(const TBrokerAddress &broker)
{
    return broker.Host + ":" + std::to_string(broker.Port);
}

TOptionsResult ParseBridgeOptions(const std::vector<std::string> &args)
{
    TParser parser;
    // The configuration file first, wherever --config stands.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--config" && i + 1 < args.size())
            parser.Result.Options.ConfigFile = args[i + 1];
        else if (args[i].rfind("--config=", 0) == 0)
            parser.Result.Options.ConfigFile = args[i].substr(9);
    }
    if (!parser.Result.Options.ConfigFile.empty() &&
        !parser.ReadConfig(parser.Result.Options.ConfigFile))
        return parser.Result;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "-h" || arg == "--help") {
            parser.Result.Options.Help = true;
            continue;
        }
        if (arg == "--version") {
            parser.Result.Options.Version = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            parser.Fail(TExitStatus::Usage, "unexpected argument '" + Echo(arg) + "'");
            return parser.Result;
        }
        std::string name = arg.substr(2);
        std::string inlineValue;
        const auto equals = name.find('=');
        const bool hasInline = equals != std::string::npos;
        if (hasInline) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        if (name == "config") {
            if (!hasInline)
                ++i;
            if (!hasInline && i >= args.size())
                parser.Fail(TExitStatus::Usage, "option 'config' needs a value");
            if (!parser.Result.Error.empty())
                return parser.Result;
            continue;
        }
        const std::string *value = hasInline ? &inlineValue : (i + 1 < args.size() ? &args[i + 1] : nullptr);
        bool used = false;
        if (hasInline && kFlags.count(name)) {
            parser.Fail(TExitStatus::Usage, "'--" + name + "' takes no value");
            return parser.Result;
        }
        if (!parser.Set(name, value, used, "on the command line", true))
            return parser.Result;
        if (used && !hasInline)
            ++i;
    }
    parser.Check();
    return parser.Result;
}

bool CheckSecretFileMode(const std::string &path, const std::string &what, std::string &error,
                         std::string &warning)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = "cannot read the " + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    if ((status.st_mode & (S_IROTH | S_IWOTH)) != 0) {
        error = "every user may read or change the " + what + " " + path + ": chmod o-rw " + path;
        return false;
    }
    if ((status.st_mode & (S_IRGRP | S_IWGRP)) != 0)
        warning = "the " + what + " " + path + " may be read by its group (chmod g-rw " + path + ")";
    return true;
}

bool ReadPasswordFile(const std::string &path, std::string &password, std::string &error,
                      std::string &warning)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!CheckSecretFileMode(path, "password file", error, warning))
        return false;
    bool tooLong = false;
    ReadBoundedLine(in, password, tooLong);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (tooLong) {
        error = "the password file " + path + " has a first line longer than " +
                std::to_string(kLongestLine) + " bytes";
        return false;
    }
    if (password.empty()) {
        error = "the password file " + path + " is empty";
        return false;
    }
    return true;
}

std::string BridgeUsageText()
{
    return "Usage: corvella-bridge --broker mqtts://HOST[:PORT] --segment NAME [OPTIONS]\n"
           "Carries the Corvella chat of this network segment to an MQTT broker and\n"
           "broadcasts here what the bridges of other segments send.\n"
           "\n"
           "  --broker URL            mqtts://HOST[:PORT] (port 8883), or mqtt://HOST[:PORT]\n"
           "                          (port 1883) together with --allow-plain; given again,\n"
           "                          brokers tried in turn, the first whenever it answers\n"
           "  --segment NAME          this segment's name, unique among the bridges\n"
           "  --topic PREFIX          the broker's topics under PREFIX (default corvella)\n"
           "  --cafile FILE           the CA certificate(s) that signed the broker's\n"
           "  --capath DIR            else the CA folder (default /etc/ssl/certs)\n"
           "  --user NAME             log in as NAME ...\n"
           "  --password-file FILE    ... with the password on FILE's first line\n"
           "  --cert FILE --key FILE  log in with a client certificate\n"
           "  --rate N                forward at most N datagrams a second from one host\n"
           "                          (default 200); the rest are counted and reported\n"
           "  --forward-commands      let command frames (RESTORE) cross\n"
           "  --allow-plain           allow mqtt:// without TLS\n"
           "  --config FILE           read these options from FILE, one 'name = value'\n"
           "                          or 'flag' a line; the command line overrides it\n"
           "  --help, --version\n"
           "\n"
           "Exit status: 0 stopped by a signal, 1 unforeseen failure, 2 bad options or\n"
           "configuration, 3 unreadable file (or one every user may read), 4 cannot open\n"
           "the chat socket, 5 login or topic refused, 6 TLS failed, 7 another bridge\n"
           "already serves this segment.\n";
}

} // namespace corvella::bridge
