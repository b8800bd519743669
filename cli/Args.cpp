#include "cli/Args.h"

#include "cli/PlainText.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace corvella {

namespace {

// A day: long enough for any script, short enough to stay in 32 bits.
constexpr std::uint32_t kMaxWaitMs = 24u * 60u * 60u * 1000u;

// A name that would shift the frame's fields ("|") or break the target
// list's space-separated form cannot address anybody. What else a name
// holds is the typing rule's business, when send judges it.
bool IsHostName(std::string_view name)
{
    return !name.empty() && name.find_first_of(" |") == std::string_view::npos;
}

// An argument quoted in an error message, as plain output shows text.
std::string Quoted(std::string_view arg)
{
    // Appended, not concatenated: GCC 12 warns falsely (-Wrestrict) on "'" + string.
    std::string quoted(1, '\'');
    quoted += PlainText(arg);
    quoted += '\'';
    return quoted;
}

// "--name=value" or "--name value": the value, advancing i past it.
bool TakeValue(const std::vector<std::string> &args, std::size_t &i, std::string_view name,
               std::string &value, bool &matched)
{
    const std::string_view arg = args[i];
    // The return value and matched answer different questions. False means the name was there
    // without its value; true with matched false means another argument, with i left alone.
    // Callers test the return value first, then matched.
    matched = false;
    if (arg == name) {
        matched = true;
        if (i + 1 >= args.size())
            return false;
        // The next argument is taken whatever it looks like, even with a leading dash. The
        // caller's loop then steps past it.
        value = args[++i];
        return true;
    }
    // The '=' must follow the name directly, so "--together" is no match for "--to". In
    // "--to=alpha" the '=' is at index 4 and the value starts at 5. "--to=" matches with an empty
    // value, which the callers refuse.
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        matched = true;
        value = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return true;
}

bool IsOption(std::string_view arg)
{
    // A lone "-" is not an option, so it reaches send's words, where it stands for standard input.
    return arg.size() > 1 && arg[0] == '-';
}

bool IsHelp(std::string_view arg)
{
    return arg == "--help" || arg == "-h";
}

TParseResult Help()
{
    // A default result has the command Help and no error.
    return {};
}

TParseResult Fail(std::string error)
{
    // Command keeps its default, Help, in a failed result, so a caller has to look at Error before
    // Command.
    TParseResult result;
    result.Error = std::move(error);
    return result;
}

TParseResult ParseSend(const std::vector<std::string> &args, std::size_t i, TParseResult result)
{
    std::vector<std::string> words;
    // Options end at "--" or at the first word of the text: a text may hold
    // words that look like options ("send hello --help").
    bool options = true;
    bool afterDashDash = false;   // then "-" is text too
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (options && arg == "--") {
            options = false;
            afterDashDash = true;
            continue;
        }
        if (options && IsHelp(arg))
            return Help();
        if (options && (arg == "--transliterate" || arg == "--transliterate=lossy")) {
            result.Options.Transliterate = true;
            result.Options.Lossy = result.Options.Lossy || arg != "--transliterate";
            continue;
        }
        if (options && IsOption(arg)) {
            std::string host;
            bool matched = false;
            if (!TakeValue(args, i, "--to", host, matched))
                return Fail("--to needs a host name");
            if (!matched)
                return Fail("send: unknown option " + Quoted(arg) + " (put -- before a text that starts with -)");
            if (!IsHostName(host))
                return Fail("--to: " + Quoted(host) + " is not a host name (no spaces, no '|')");
            result.Options.Targets.push_back(host);
            continue;
        }
        words.push_back(arg);
        options = false;
    }
    if (words.empty())
        return Fail("send: no text (give the words, or - to read lines from standard input)");
    if (words.size() == 1 && words[0] == "-" && !afterDashDash) {
        result.Options.FromStdin = true;
        return result;
    }
    // A line break is refused with every other character the chat cannot
    // carry, when send judges the text.
    for (std::size_t w = 0; w < words.size(); ++w)
        result.Options.Text += (w ? " " : "") + words[w];
    return result;
}

TParseResult ParseListen(const std::vector<std::string> &args, std::size_t i, TParseResult result)
{
    for (; i < args.size(); ++i) {
        if (args[i] == "--json")
            result.Options.Json = true;
        else if (args[i] == "--roster")
            result.Options.Roster = true;
        else
            return Fail("listen: unexpected " + Quoted(args[i]));
    }
    if (result.Options.Roster && !result.Options.Json)
        return Fail("listen: --roster needs --json");
    return result;
}

TParseResult ParseWho(const std::vector<std::string> &args, std::size_t i, TParseResult result)
{
    for (; i < args.size(); ++i) {
        std::string value;
        bool matched = false;
        if (!TakeValue(args, i, "--wait", value, matched))
            return Fail("--wait needs a number of milliseconds");
        if (!matched)
            return Fail("who: unexpected " + Quoted(args[i]));
        std::uint32_t ms = 0;
        const char *end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, ms);
        if (value.empty() || error != std::errc() || stop != end || ms > kMaxWaitMs)
            return Fail("--wait: " + Quoted(value) + " is not a number of milliseconds from 0 to "
                        + std::to_string(kMaxWaitMs));
        result.Options.WaitMs = ms;
    }
    return result;
}

} // namespace

TParseResult ParseArguments(const std::vector<std::string> &args)
{
    using TCommand = TCliOptions::TCommand;
    TParseResult result;
    if (args.empty())
        return Fail("no command (send, listen or who; --help tells more)");
    const std::string &command = args[0];
    // Any --help helps ("listen --help"); send's own rule keeps it as text
    // once the text has begun.
    if (command != "send"
        && std::any_of(args.begin(), args.end(), [](const std::string &arg) { return IsHelp(arg); }))
        return Help();
    if (command == "--version" || command == "-v") {
        if (args.size() > 1)
            return Fail("--version takes no arguments");
        result.Options.Command = TCommand::Version;
        return result;
    }
    if (command == "send") {
        result.Options.Command = TCommand::Send;
        return ParseSend(args, 1, std::move(result));
    }
    if (command == "listen") {
        result.Options.Command = TCommand::Listen;
        return ParseListen(args, 1, std::move(result));
    }
    if (command == "who") {
        result.Options.Command = TCommand::Who;
        return ParseWho(args, 1, std::move(result));
    }
    return Fail("unknown command " + Quoted(command) + " (send, listen or who)");
}

std::string UsageText()
{
    return "Usage:\n"
           "  corvella-cli send [--to HOST]... [--transliterate[=lossy]] [--] TEXT...\n"
           "  corvella-cli send [--to HOST]... [--transliterate[=lossy]] -\n"
           "  corvella-cli listen [--json [--roster]]\n"
           "  corvella-cli who [--wait MS]\n"
           "  corvella-cli --help | --version | -v\n"
           "\n"
           "The Corvella LAN chat (UDP port 8290) from a terminal.\n"
           "  send    broadcast one chat line, public or to the hosts of --to;\n"
           "          with -, each line of standard input, 1 s apart; the text is\n"
           "          ASCII, or with --transliterate UTF-8 made ASCII (accents dropped;\n"
           "          =lossy: \"?\" for what has no ASCII form, instead of refusing)\n"
           "  listen  run as a copy without a window and print the lines it shows;\n"
           "          --json: one JSON object a line, --roster: also joins and leaves\n"
           "  who     print the hosts heard within MS milliseconds (default 2000)\n"
           "\n"
           "Exit status: 0 done, 1 a line refused, a network or an output error,\n"
           "2 a usage error, 3 a copy already runs on this machine (port 8290 taken).\n";
}

} // namespace corvella
