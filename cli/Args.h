#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvella {

// What the command line asks for. Parsing never touches the network.
struct TCliOptions
{
    enum class TCommand { Help, Version, Send, Listen, Who };

    TCommand Command = TCommand::Help;
    // send: the hosts of --to, in the order given (none: a public line),
    // and the text, the words joined by single spaces, or FromStdin for "-".
    std::vector<std::string> Targets;
    std::string Text;
    bool FromStdin = false;
    // The text is UTF-8 to be made ASCII; without it, it must be ASCII.
    bool Transliterate = false;
    // With Transliterate: "?" for a character that has no ASCII form, which
    // is otherwise refused.
    bool Lossy = false;
    // listen
    bool Json = false;
    bool Roster = false;
    // who
    std::uint32_t WaitMs = 2000;
};

struct TParseResult
{
    TCliOptions Options;
    std::string Error;   // not empty: a usage error, said in one sentence
};

// args: the arguments after the program's name.
TParseResult ParseArguments(const std::vector<std::string> &args);

// The text of --help.
std::string UsageText();

} // namespace corvella
