// The command line read before anything opens, and signals turned into
// events of the loop.

#include "qt/CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <utility>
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

// Read before the toolkit starts: its own options are no errors, and what
// is left decides alone.
struct TToolkitCase
{
    const char *Name;
    QStringList Arguments;   // after the program's name
    QStringList Kept;
};

void PrintTo(const TToolkitCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TToolkitOptions : public ::testing::TestWithParam<TToolkitCase>
{
};

TEST_P(TToolkitOptions, AreLeftOutWithTheirValues)
{
    const QStringList program{QStringLiteral("corvella")};
    EXPECT_EQ(WithoutToolkitOptions(program + GetParam().Arguments), program + GetParam().Kept);
}

INSTANTIATE_TEST_SUITE_P(
    , TToolkitOptions,
    ::testing::Values(
        TToolkitCase{"Nothing", {}, {}},
        TToolkitCase{"Platform", {"-platform", "offscreen", "--version"}, {"--version"}},
        TToolkitCase{"PlatformTwoDashes", {"--platform", "xcb", "--bogus"}, {"--bogus"}},
        TToolkitCase{"DisplayAndStyle", {"-display", ":1", "-style", "Fusion", "-h"}, {"-h"}},
        TToolkitCase{"JoinedStyle", {"-style=Fusion", "-reverse", "ALPHA"}, {"ALPHA"}},
        TToolkitCase{"ValueLooksLikeAnOption", {"-qwindowtitle", "--help"}, {}},
        TToolkitCase{"OwnOptionsStay", {"--help", "-v", "--frobnicate", "-x"},
                     {"--help", "-v", "--frobnicate", "-x"}},
        TToolkitCase{"LastWithoutValue", {"-v", "-platform"}, {"-v"}}),
    [](const auto &info) { return std::string(info.param.Name); });

// Without a display server the toolkit aborts; the program says so first.
struct TDisplayCase
{
    const char *Name;
    QStringList Arguments;   // after the program's name
    std::vector<std::pair<const char *, const char *>> Environment;
    bool Missing;
};

void PrintTo(const TDisplayCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TDisplay : public ::testing::TestWithParam<TDisplayCase>
{
};

TEST_P(TDisplay, IsMissingOnlyWhereThePlatformNeedsOneAndNoneIsNamed)
{
    QProcessEnvironment environment;
    for (const auto &[name, value] : GetParam().Environment)
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    EXPECT_EQ(DisplayMissing(QStringList{QStringLiteral("corvella")} + GetParam().Arguments, environment),
              GetParam().Missing);
}

INSTANTIATE_TEST_SUITE_P(
    , TDisplay,
    ::testing::Values(
        TDisplayCase{"Nothing", {}, {}, true},
        TDisplayCase{"EmptyDisplay", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true},
        TDisplayCase{"X11", {}, {{"DISPLAY", ":0"}}, false},
        TDisplayCase{"Wayland", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, false},
        TDisplayCase{"DisplayOption", {"-display", ":3"}, {}, false},
        TDisplayCase{"OffscreenOption", {"-platform", "offscreen"}, {}, false},
        TDisplayCase{"OffscreenInTheEnvironment", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, false},
        TDisplayCase{"VncWithOptions", {}, {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, false},
        TDisplayCase{"X11WithoutDisplay", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, true},
        TDisplayCase{"WaylandWithoutSocket", {"-platform", "wayland"}, {{"DISPLAY", ":0"}}, true},
        TDisplayCase{"OptionOverridesEnvironment", {"-platform", "xcb"},
                     {{"QT_QPA_PLATFORM", "offscreen"}}, true},
        TDisplayCase{"FallbackList", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, false},
        TDisplayCase{"FallbackToOffscreen", {}, {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, false}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(TDisplaySocket, WaylandsDefaultSocketIsADisplay)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    const QStringList arguments{QStringLiteral("corvella")};
    EXPECT_TRUE(DisplayMissing(arguments, environment));
    QFile socket(runtime.filePath(QStringLiteral("wayland-0")));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    EXPECT_FALSE(DisplayMissing(arguments, environment));
}

TEST(TDisplayMissingText, NamesTheTerminalProgramInOneLine)
{
    for (const bool named : {false, true}) {
        const std::string text = DisplayMissingText(named).toStdString();
        EXPECT_THAT(text, HasSubstr("graphical session"));
        EXPECT_THAT(text, HasSubstr("corvella-cli"));
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    }
}

} // namespace
} // namespace corvella::testing
