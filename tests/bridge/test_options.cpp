#include "bridge/Options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace corvella::bridge;

namespace {

// The process id in the name keeps two test processes running at the same time from overwriting
// each other's files. The caller removes the file; a second call with the same name in one process
// truncates the first file.
std::filesystem::path TempFile(const std::string &name, const std::string &text)
{
    const auto path = std::filesystem::temp_directory_path() /
                      ("corvella-bridge-test-" + std::to_string(::getpid()) + "-" + name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller can open the path.
    std::ofstream(path) << text;
    return path;
}

} // namespace

TEST(BridgeOptions, TakesTheBrokerSegmentAndDefaults)
{
    const auto r = ParseBridgeOptions({"--broker", "mqtts://broker.example:9883", "--segment", "east"});
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Options.Brokers.size(), 1u);
    EXPECT_EQ(r.Options.Brokers[0].Host, "broker.example");
    EXPECT_EQ(r.Options.Brokers[0].Port, 9883);
    EXPECT_TRUE(r.Options.Tls);
    EXPECT_EQ(r.Options.Rate, 200u);
    EXPECT_EQ(r.Options.Topic, "corvella");
    EXPECT_FALSE(r.Options.ForwardCommands);
    EXPECT_EQ(ParseBridgeOptions({"--broker=mqtts://b", "--segment=e"}).Options.Brokers.at(0).Port, 8883);
}

TEST(BridgeOptions, RefusesBadOptionsWithTheirStatus)
{
    // Apart from the --config row, a row is a nearly complete command line with one thing wrong,
    // so the status can be traced to that. The two rows that name /x expect Usage, although the
    // test creates no such file; only the --cafile and --config rows expect FileUnreadable.
    const struct
    {
        std::vector<std::string> Args;
        TExitStatus Status;
    } cases[] = {
        {{"--segment", "east"}, TExitStatus::Usage},
        {{"--broker", "tcp://b", "--segment", "east"}, TExitStatus::Usage},
        {{"--broker", "mqtt://b", "--segment", "east"}, TExitStatus::Usage},   // plain, not allowed
        {{"--broker", "mqtts://b:0", "--segment", "east"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b", "--segment", "a/b"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b", "--segment", "e", "--password", "secret"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b", "--segment", "e", "--rate", "0"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b", "--segment", "e", "--topic", "a/#"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b", "--segment", "e", "--password-file", "/x"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b", "--segment", "e", "--cert", "/x"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b", "--segment", "e", "--bogus"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b", "--segment", "e", "stray"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b", "--segment", "e", "--forward-commands=yes"}, TExitStatus::Usage},
        {{"--broker", "mqtts://b", "--segment", "e", "--cafile", "/nonexistent/ca.pem"},
         TExitStatus::FileUnreadable},
        {{"--config", "/nonexistent/bridge.conf"}, TExitStatus::FileUnreadable},
    };
    for (const auto &c : cases) {
        const auto r = ParseBridgeOptions(c.Args);
        // The last argument is printed to tell the rows apart when one fails, since the loop gives
        // them no names.
        EXPECT_EQ(r.Status, c.Status) << c.Args.back();
        EXPECT_NE(r.Error, "") << c.Args.back();
    }
    // No broker or segment is given here either, yet the message must be the one that points to
    // the password file option.
    EXPECT_NE(ParseBridgeOptions({"--password", "secret"}).Error.find("--password-file"), std::string::npos);
}

TEST(BridgeOptions, ReadsAConfigFileThatTheCommandLineOverrides)
{
    const auto config = TempFile("bridge.conf", "# the site's bridge\n"
                                                "broker = mqtts://router:8883\n"
                                                "segment = east\n"
                                                "  rate=50\n"
                                                "\n"
                                                "forward-commands\n");
    auto r = ParseBridgeOptions({"--config", config.string(), "--segment", "west"});
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Options.Brokers.size(), 1u);
    EXPECT_EQ(r.Options.Brokers[0].Host, "router");
    EXPECT_EQ(r.Options.Segment, "west");
    EXPECT_EQ(r.Options.Rate, 50u);
    EXPECT_TRUE(r.Options.ForwardCommands);

    const auto secret = TempFile("bad.conf", "broker = mqtts://router\npassword = hunter2\n");
    r = ParseBridgeOptions({"--config", secret.string()});
    EXPECT_EQ(r.Status, TExitStatus::Usage);
    EXPECT_NE(r.Error.find("line 2"), std::string::npos) << r.Error;
    std::filesystem::remove(config);
    std::filesystem::remove(secret);
}

TEST(BridgeOptions, ReadsThePasswordFromItsFilesFirstLine)
{
    const auto file = TempFile("password", "s3cret\r\nignored\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string password, error, warning;
    EXPECT_TRUE(ReadPasswordFile(file.string(), password, error, warning));
    EXPECT_EQ(password, "s3cret");
    EXPECT_EQ(warning, "");
    std::filesystem::remove(file);
    EXPECT_FALSE(ReadPasswordFile(file.string(), password, error, warning));
    EXPECT_NE(error.find(file.string()), std::string::npos);
    const auto empty = TempFile("empty", "");
    std::filesystem::permissions(empty, std::filesystem::perms::owner_read);
    EXPECT_FALSE(ReadPasswordFile(empty.string(), password, error, warning));
    std::filesystem::remove(empty);
}

TEST(BridgeOptions, BrokersGivenAgainAreAListInOrderThatTheCommandLineReplaces)
{
    auto r = ParseBridgeOptions({"--broker", "mqtts://near", "--segment", "e", "--broker", "mqtts://far:9883"});
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Options.Brokers.size(), 2u);
    EXPECT_EQ(BrokerName(r.Options.Brokers[0]), "near:8883");
    EXPECT_EQ(BrokerName(r.Options.Brokers[1]), "far:9883");

    const auto config = TempFile("brokers.conf", "broker = mqtts://a\nbroker = mqtts://b\nsegment = e\n");
    r = ParseBridgeOptions({"--config", config.string()});
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Options.Brokers.size(), 2u);
    EXPECT_EQ(r.Options.Brokers[1].Host, "b");
    r = ParseBridgeOptions({"--config", config.string(), "--broker", "mqtts://c"});
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Options.Brokers.size(), 1u);
    EXPECT_EQ(r.Options.Brokers[0].Host, "c");
    std::filesystem::remove(config);
}

// Each of these was taken silently, or echoed what it should not.
TEST(BridgeOptions, RefusesWhatWasTakenSilently)
{
    const std::string longLine = "segment = " + std::string(10000, 'x') + "\n";
    const struct
    {
        const char *Name;
        std::string Config;                  // empty: none
        std::vector<std::string> Args;
        const char *Says;
    } cases[] = {
        {"empty value in the file", "broker = mqtts://b\nsegment = e\ncafile =\n", {}, "empty value"},
        {"empty value on the command line", "", {"--broker", "mqtts://b", "--segment", "e", "--cafile="},
         "empty value"},
        {"a key twice in the file", "broker = mqtts://b\nsegment = e\nuser = a\nuser = b\n", {},
         "line 3 and in"},
        {"an option twice on the command line", "",
         {"--broker", "mqtts://b", "--segment", "e", "--segment", "w"}, "given twice"},
        {"a flag twice", "broker = mqtts://b\nsegment = e\nallow-plain\nallow-plain\n", {}, "given twice"},
        {"a line too long", "broker = mqtts://b\n" + longLine, {}, "longer than 4096 bytes in"},
        {"schemes mixed", "", {"--broker", "mqtts://a", "--broker", "mqtt://b", "--segment", "e",
                               "--allow-plain"}, "mix"},
        {"one broker twice", "", {"--broker", "mqtts://a", "--broker", "mqtts://a:8883", "--segment", "e"},
         "given twice"},
        {"nine brokers", "", {"--segment", "e", "--broker", "mqtts://1", "--broker", "mqtts://2",
                              "--broker", "mqtts://3", "--broker", "mqtts://4", "--broker", "mqtts://5",
                              "--broker", "mqtts://6", "--broker", "mqtts://7", "--broker", "mqtts://8",
                              "--broker", "mqtts://9"}, "more than 8 brokers"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.Args;
        std::filesystem::path config;
        if (!c.Config.empty()) {
            config = TempFile("refused.conf", c.Config);
            args.insert(args.begin(), {"--config", config.string()});
        }
        const auto r = ParseBridgeOptions(args);
        EXPECT_EQ(r.Status, TExitStatus::Usage) << c.Name;
        EXPECT_NE(r.Error.find(c.Says), std::string::npos) << c.Name << ": " << r.Error;
        EXPECT_LT(r.Error.size(), 300u) << c.Name;
        if (!config.empty())
            std::filesystem::remove(config);
    }
}

TEST(BridgeOptions, RefusesCredentialsInTheBrokerUrlWithoutSayingThem)
{
    for (const char *url : {"mqtts://bridge:hunter2@broker.example", "mqtts://hunter2@broker.example:8883",
                            "mqtts://bridge:hunter2@broker.example:x"}) {
        const auto r = ParseBridgeOptions({"--broker", url, "--segment", "e"});
        EXPECT_EQ(r.Status, TExitStatus::Usage) << url;
        EXPECT_NE(r.Error.find("--password-file"), std::string::npos) << r.Error;
        EXPECT_EQ(r.Error.find("hunter2"), std::string::npos) << r.Error;
    }
}

TEST(BridgeOptions, EchoesValuesCutShort)
{
    const std::string huge(1 << 20, 'y');
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--broker", "mqtts://b", "--segment", huge},
             {"--broker", "mqtts://b:" + huge, "--segment", "e"},
             {"--broker", "mqtts://b", "--segment", "e", "--rate", huge},
             {"--broker", "mqtts://b", "--segment", "e", "--" + huge},
             {"--broker", "mqtts://b", "--segment", "e", huge}}) {
        const auto r = ParseBridgeOptions(args);
        EXPECT_EQ(r.Status, TExitStatus::Usage);
        EXPECT_LT(r.Error.size(), 300u) << r.Error.substr(0, 80);
    }
    EXPECT_EQ(Echo("a\x1b[31mb"), "a?[31mb");
    EXPECT_EQ(Echo(std::string(70, 'z')), std::string(64, 'z') + "...");
}

TEST(BridgeOptions, ASecretFileOthersCanReadIsRefusedAndOneItsGroupCanReadWarned)
{
    using std::filesystem::perms;
    const struct
    {
        perms Mode;
        bool Accepted;
        bool Warned;
    } cases[] = {
        {perms::owner_read | perms::owner_write, true, false},
        {perms::owner_read, true, false},
        {perms::owner_read | perms::group_read, true, true},
        {perms::owner_read | perms::group_read | perms::others_read, false, false},
        {perms::owner_read | perms::others_write, false, false},
    };
    const auto file = TempFile("secret", "s3cret\n");
    const auto key = TempFile("key.pem", "not really a key\n");
    const auto cert = TempFile("cert.pem", "not really a certificate\n");
    for (const auto &c : cases) {
        std::filesystem::permissions(file, c.Mode);
        std::filesystem::permissions(key, c.Mode);
        std::string password, error, warning;
        EXPECT_EQ(ReadPasswordFile(file.string(), password, error, warning), c.Accepted) << error;
        EXPECT_EQ(!warning.empty(), c.Warned) << warning;
        if (!c.Accepted) {
            EXPECT_NE(error.find("chmod o-rw " + file.string()), std::string::npos) << error;
        }
        const auto r = ParseBridgeOptions({"--broker", "mqtts://b", "--segment", "e", "--cert",
                                           cert.string(), "--key", key.string()});
        EXPECT_EQ(r.Error.empty(), c.Accepted) << r.Error;
        if (!c.Accepted) {
            EXPECT_EQ(r.Status, TExitStatus::FileUnreadable);
        }
        EXPECT_EQ(r.Warnings.size(), c.Warned ? 1u : 0u);
    }
    std::filesystem::remove(file);
    std::filesystem::remove(key);
    std::filesystem::remove(cert);
}
