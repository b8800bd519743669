/*
 * Pins down how ParseBridgeOptions turns arguments, and a config file named among them, into a
 * result with Options, Status and Error, and how ReadPasswordFile takes a single line from a file.
 * An accepted parse leaves Error empty, while a refusal carries both a message and an exit status.
 * The tests that need real files write them with TempFile and remove them by path once they have
 * been read.
 */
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
    EXPECT_EQ(r.Options.BrokerHost, "broker.example");
    EXPECT_EQ(r.Options.BrokerPort, 9883);
    EXPECT_TRUE(r.Options.Tls);
    EXPECT_EQ(r.Options.Rate, 200u);
    EXPECT_EQ(r.Options.Topic, "corvella");
    EXPECT_FALSE(r.Options.ForwardCommands);
    // Without a port in the URL an mqtts broker gets 8883, the usual port for MQTT over TLS. This
    // call also covers the --name=value spelling, where the one above uses separate arguments.
    EXPECT_EQ(ParseBridgeOptions({"--broker=mqtts://b", "--segment=e"}).Options.BrokerPort, 8883);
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
    // The lines cover the accepted spellings: a comment, blanks around the equals sign, a leading
    // indent with no blanks around it, an empty line, and a flag given by its bare name.
    const auto config = TempFile("bridge.conf", "# the site's bridge\n"
                                                "broker = mqtts://router:8883\n"
                                                "segment = east\n"
                                                "  rate=50\n"
                                                "\n"
                                                "forward-commands\n");
    auto r = ParseBridgeOptions({"--config", config.string(), "--segment", "west"});
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Options.BrokerHost, "router");
    // The file says east and the command line west, so the command line wins; the rate of 50
    // stands because only the file sets it.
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
    std::string password, error;
    EXPECT_TRUE(ReadPasswordFile(file.string(), password, error));
    // Both bytes of the CRLF ending are cut off, and the second line is not read into the
    // password.
    EXPECT_EQ(password, "s3cret");
    std::filesystem::remove(file);
    // The file was removed just above, so the same path now stands for a missing file, and the
    // error has to name it.
    EXPECT_FALSE(ReadPasswordFile(file.string(), password, error));
    EXPECT_NE(error.find(file.string()), std::string::npos);
    const auto empty = TempFile("empty", "");
    // An empty file is a failure, not an empty password.
    EXPECT_FALSE(ReadPasswordFile(empty.string(), password, error));
    std::filesystem::remove(empty);
}
