// The command line read before anything opens, and signals turned into
// events of the loop.

#include "qt/CommandLine.h"
#include "qt/SignalPipe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <string>
#include <vector>

namespace corvella::testing {

using namespace corvella::qt;
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct TArgsCase
{
    const char *Name;
    QStringList Arguments;   // after the program's name
    bool Exit;
    int Status;
    const char *Out;   // part of standard output; nullptr: nothing
    const char *Err;   // part of standard error; nullptr: nothing
};

void PrintTo(const TArgsCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TCommandLineCases : public ::testing::TestWithParam<TArgsCase>
{
protected:
    void SetUp() override
    {
        m_name = QCoreApplication::applicationName();
        m_version = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationName(QStringLiteral("Corvella"));
        QCoreApplication::setApplicationVersion(BuildVersion());
    }
    void TearDown() override
    {
        QCoreApplication::setApplicationName(m_name);
        QCoreApplication::setApplicationVersion(m_version);
    }

private:
    QString m_name;
    QString m_version;
};

TEST_P(TCommandLineCases, HelpVersionAndErrorsEndBeforeTheChat)
{
    const TArgsCase &c = GetParam();
    const TCommandLine result = ParseCommandLine(QStringList{QStringLiteral("corvella")} + c.Arguments);
    EXPECT_EQ(result.Exit, c.Exit);
    EXPECT_EQ(result.Status, c.Status);
    if (c.Out)
        EXPECT_THAT(result.Out.toStdString(), HasSubstr(c.Out));
    else
        EXPECT_THAT(result.Out.toStdString(), IsEmpty());
    if (c.Err) {
        EXPECT_THAT(result.Err.toStdString(), HasSubstr(c.Err));
        EXPECT_THAT(result.Err.toStdString(), HasSubstr("Usage:"));   // the usage follows the error
    } else {
        EXPECT_THAT(result.Err.toStdString(), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    , TCommandLineCases,
    ::testing::Values(
        TArgsCase{"None", {}, false, 0, nullptr, nullptr},
        TArgsCase{"Help", {"--help"}, true, 0, "--version", nullptr},
        TArgsCase{"ShortHelp", {"-h"}, true, 0, "Usage:", nullptr},
        TArgsCase{"Version", {"--version"}, true, 0, "Corvella 1.2.0.0\n", nullptr},
        TArgsCase{"ShortVersion", {"-v"}, true, 0, "Corvella 1.2.0.0\n", nullptr},
        TArgsCase{"HelpWinsOverVersion", {"--version", "--help"}, true, 0, "Usage:", nullptr},
        TArgsCase{"UnknownLongOption", {"--frobnicate"}, true, 2, nullptr, "Unknown option 'frobnicate'"},
        TArgsCase{"UnknownShortOption", {"-x"}, true, 2, nullptr, "Unknown option 'x'"},
        TArgsCase{"UnknownBesideHelp", {"--help", "--bogus"}, true, 2, nullptr, "bogus"},
        TArgsCase{"Argument", {"ALPHA"}, true, 2, nullptr, "Unexpected argument 'ALPHA'"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(TSignalPipe, EachSignalArrivesAsAnEventOfTheLoop)
{
    TSignalPipe pipe({SIGHUP, SIGUSR1});
    QSignalSpy received(&pipe, &TSignalPipe::Received);
    ASSERT_EQ(std::raise(SIGHUP), 0);   // would end the process without the pipe
    ASSERT_EQ(std::raise(SIGUSR1), 0);
    EXPECT_TRUE(received.isEmpty());    // nothing runs inside the handler
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= 2; }, 10000));
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0][0].toInt(), SIGHUP);
    EXPECT_EQ(received[1][0].toInt(), SIGUSR1);
}

TEST(TSignalPipe, TheOldHandlersComeBackAfterIt)
{
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &before), 0);
    {
        TSignalPipe pipe({SIGUSR2});
        struct sigaction during = {};
        ASSERT_EQ(sigaction(SIGUSR2, nullptr, &during), 0);
        EXPECT_NE(during.sa_handler, before.sa_handler);
        EXPECT_THROW(TSignalPipe second({SIGUSR1}), std::runtime_error);   // one at a time
    }
    struct sigaction after = {};
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
} // namespace corvella::testing
