#include "bridge/Options.h"

#include "bridge/Envelope.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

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

struct TParser
{
    TOptionsResult Result;
    std::string Broker;
    std::string Rate;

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
             const std::string &from)
    {
        TBridgeOptions &o = Result.Options;
        usedValue = false;
        if (name == "password")
            return Fail(TExitStatus::Usage, "a password is never given " + from +
                                                " (anyone can read it there): use --password-file");
        if (const auto flag = kFlags.find(name); flag != kFlags.end()) {
            o.*(flag->second) = true;
            return true;
        }
        const bool takesValue = kTextOptions.count(name) || name == "broker" || name == "rate";
        if (!takesValue)
            return Fail(TExitStatus::Usage, "unknown option '" + name + "' " + from);
        if (value == nullptr)
            return Fail(TExitStatus::Usage, "option '" + name + "' needs a value");
        usedValue = true;
        if (name == "broker")
            Broker = *value;
        else if (name == "rate")
            Rate = *value;
        else
            o.*(kTextOptions.at(name)) = *value;
        return true;
    }

    bool ReadConfig(const std::string &path)
    {
        std::ifstream in(path);
        if (!in)
            return Fail(TExitStatus::FileUnreadable,
                        "cannot read the configuration file " + path + ": " + std::strerror(errno));
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string where = "in " + path + " line " + std::to_string(number);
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
                if (!Set(name, nullptr, used, where))
                    return false;
            } else {
                const std::string value = trim(line.substr(equals + 1));
                if (kFlags.count(name))
                    return Fail(TExitStatus::Usage, "'" + name + "' takes no value " + where);
                if (!Set(name, &value, used, where))
                    return false;
            }
        }
        return true;
    }

    bool ParseBroker()
    {
        TBridgeOptions &o = Result.Options;
        std::string rest;
        if (Broker.rfind("mqtts://", 0) == 0) {
            o.Tls = true;
            rest = Broker.substr(8);
        } else if (Broker.rfind("mqtt://", 0) == 0) {
            o.Tls = false;
            rest = Broker.substr(7);
        } else {
            return Fail(TExitStatus::Usage,
                        "the broker must be given as mqtts://HOST[:PORT] (or mqtt://HOST[:PORT])");
        }
        const auto colon = rest.rfind(':');
        o.BrokerHost = rest.substr(0, colon);
        o.BrokerPort = o.Tls ? 8883 : 1883;
        if (colon != std::string::npos) {
            const std::string port = rest.substr(colon + 1);
            unsigned value = 0;
            const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
                return Fail(TExitStatus::Usage, "bad broker port '" + port + "'");
            o.BrokerPort = static_cast<std::uint16_t>(value);
        }
        if (o.BrokerHost.empty() || o.BrokerHost.find('/') != std::string::npos)
            return Fail(TExitStatus::Usage, "bad broker host in '" + Broker + "'");
        return true;
    }

    bool Check()
    {
        TBridgeOptions &o = Result.Options;
        if (o.Help || o.Version)
            return true;
        if (Broker.empty())
            return Fail(TExitStatus::Usage, "no broker: give --broker mqtts://HOST[:PORT]");
        if (!ParseBroker())
            return false;
        if (!o.Tls && !o.AllowPlain)
            return Fail(TExitStatus::Usage, "mqtt:// sends every line and password in the clear: "
                                            "use mqtts://, or add --allow-plain");
        if (o.Segment.empty())
            return Fail(TExitStatus::Usage, "no segment: give --segment NAME");
        if (!ValidTopicWord(o.Segment))
            return Fail(TExitStatus::Usage, "bad segment name '" + o.Segment +
                                                "' (1 to 64 letters, digits, '.', '_', '-')");
        if (o.Topic.empty() || o.Topic.find_first_of("#+") != std::string::npos ||
            o.Topic.front() == '/' || o.Topic.back() == '/')
            return Fail(TExitStatus::Usage, "bad topic '" + o.Topic + "'");
        if (!Rate.empty()) {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(Rate.data(), Rate.data() + Rate.size(), value);
            if (error != std::errc() || end != Rate.data() + Rate.size() || value == 0 || value > 1000000)
                return Fail(TExitStatus::Usage, "bad rate '" + Rate + "' (1 to 1000000 datagrams a second)");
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
        return true;
    }
};

} // namespace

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
            parser.Fail(TExitStatus::Usage, "unexpected argument '" + arg + "'");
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
        if (!parser.Set(name, value, used, "on the command line"))
            return parser.Result;
        if (used && !hasInline)
            ++i;
    }
    parser.Check();
    return parser.Result;
}

bool ReadPasswordFile(const std::string &path, std::string &password, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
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
           "                          (port 1883) together with --allow-plain\n"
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
           "configuration, 3 unreadable file, 4 cannot open the chat socket, 5 login\n"
           "refused, 6 TLS failed, 7 another bridge already serves this segment.\n";
}

} // namespace corvella::bridge
