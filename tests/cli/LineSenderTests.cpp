/*
 * Tests TLineSender, which turns a typed line into a numbered, packed frame and keeps its sends at
 * least a second apart, and FirstMessageNumber, which picks where the numbering starts. The
 * fixture stands in for the outside world: the send function records payloads, the clock is a
 * plain field, and sleeping just advances that field. Waits therefore take no real time and can be
 * compared exactly. Most tests then look at the unpacked frames, the send times or the recorded
 * sleeps.
 */
#include "cli/LineSender.h"

#include "platform/TickSource.h"
#include "wire/Frame.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvella {
namespace {

class TFakeTick final : public ITickSource
{
public:
    std::uint32_t Now() const override { return Ms; }
    std::uint32_t Ms = 0;
};

// A sender whose datagrams are unpacked into frame texts, on a clock that
// only moves when the sender sleeps (or the test moves it).
class LineSenderTest : public testing::Test
{
protected:
    // The default start is the lowest number allowed. The callbacks capture the fixture, so a
    // sender must not be used after the test that made it.
    TLineSender MakeSender(std::uint32_t firstNumber = 1u << 30)
    {
        return TLineSender(
            "ALPHA", firstNumber,
            [this](const std::string &payload) {
                // Throws before anything is recorded, and clears the flag first so that only one
                // send fails.
                if (FailNext) {
                    FailNext = false;
                    throw std::runtime_error("cannot send the broadcast");
                }
                Payloads.push_back(payload);
                Frames.push_back(SeptetUnpack(payload));
                SentAt.push_back(Tick.Ms);
            },
            Tick, [this](std::uint32_t ms) { Slept.push_back(ms); Tick.Ms += ms; });
    }

    TFakeTick Tick;
    std::vector<std::string> Payloads;
    std::vector<std::string> Frames;
    std::vector<std::uint32_t> SentAt;
    // Holds the length of each sleep the sender asked for; empty means that it did not wait at
    // all.
    std::vector<std::uint32_t> Slept;
    bool FailNext = false;
};

TEST_F(LineSenderTest, ComposesTheWindowsFrameTrimmedWithTargetsInTheGivenOrder)
{
    TLineSender sender = MakeSender(1073741824);
    // The trim takes the control byte at the end along with the blanks, while the bar inside the
    // text stays as it is.
    EXPECT_EQ(sender.Send(" \t hello | world \x01", {}), TLineSender::TResult::Sent);
    // Moves past the one-second spacing, so the second send has nothing to wait for.
    Tick.Ms += 5000;
    EXPECT_EQ(sender.Send("psst", {"CHARLIE", "BRAVO"}), TLineSender::TResult::Sent);
    EXPECT_EQ(Frames, (std::vector<std::string>{"Quelmarid|M|1073741824|ALPHA||hello | world",
                                                "Quelmarid|M|1073741825|ALPHA| CHARLIE BRAVO |psst"}));
}

TEST_F(LineSenderTest, BlankLinesAreNotSentAndUseNoNumber)
{
    TLineSender sender = MakeSender(1u << 30);
    EXPECT_EQ(sender.Send("", {}), TLineSender::TResult::Empty);
    EXPECT_EQ(sender.Send(" \r\n\t ", {}), TLineSender::TResult::Empty);
    EXPECT_TRUE(Frames.empty());
    EXPECT_EQ(sender.NextNumber(), 1u << 30);
}

TEST_F(LineSenderTest, WaitsOutTheOneSecondRuleInsteadOfRefusing)
{
    Tick.Ms = 0xFFFFFF00u;   // the rule holds across the tick's wrap-around
    TLineSender sender = MakeSender();
    sender.Send("one", {});
    // 0xFFFFFF00 + 300 wraps to 44. Only 300 ms have passed, so the sender sleeps 700 and sends at
    // 744; unsigned subtraction still gives 1000 between the two sends. The third send comes 1500
    // ms later and needs no sleep.
    Tick.Ms += 300;
    sender.Send("two", {});
    Tick.Ms += 1500;
    sender.Send("three", {});
    ASSERT_EQ(SentAt.size(), 3u);
    EXPECT_EQ(SentAt[1] - SentAt[0], 1000u);
    EXPECT_EQ(SentAt[2] - SentAt[1], 1500u);
    EXPECT_EQ(Slept, (std::vector<std::uint32_t>{700}));
}

TEST_F(LineSenderTest, RefusesAFrameThatReceiversWouldDropAndSendsNothing)
{
    TLineSender sender = MakeSender(1u << 30);
    // "Quelmarid|M|1073741824|ALPHA||" is 30 characters: 1140 more make the
    // 1170 that pack into 1024 bytes.
    const std::string longest(1140, 'x');
    EXPECT_EQ(sender.Send(longest + "y", {}), TLineSender::TResult::TooLong);
    EXPECT_TRUE(Payloads.empty());
    // Trailing blanks are trimmed before the size is judged.
    EXPECT_EQ(sender.Send(longest + "   ", {}), TLineSender::TResult::Sent);
    ASSERT_EQ(Payloads.size(), 1u);
    // 1170 characters of 7 bits are 8190 bits, or 1023.75 bytes, which rounds up to 1024. One more
    // character makes 8197 bits and needs 1025.
    EXPECT_EQ(Payloads[0].size(), 1024u);
    // The same text is too long once targets are added.
    Tick.Ms += 1000;
    // The target field becomes " B ", three more characters, for 1173 in all.
    EXPECT_EQ(sender.Send(longest, {"B"}), TLineSender::TResult::TooLong);
    // Of the three attempts only the one that was sent has moved the number on.
    EXPECT_EQ(sender.NextNumber(), (1u << 30) + 1);
}

TEST_F(LineSenderTest, AFailedSendUsesUpNoNumberAndNoSpacing)
{
    TLineSender sender = MakeSender(1u << 30);
    FailNext = true;
    EXPECT_THROW(sender.Send("lost?", {}), std::runtime_error);
    EXPECT_EQ(sender.Send("again", {}), TLineSender::TResult::Sent);
    // The clock has not moved since the failure, so a failed send that counted for the spacing
    // would show up here as a sleep.
    EXPECT_TRUE(Slept.empty());
    EXPECT_EQ(Frames, (std::vector<std::string>{"Quelmarid|M|1073741824|ALPHA||again"}));
}

TEST_F(LineSenderTest, NumbersStayInTheUpperHalfOfTheSignedRange)
{
    // This is 2^31 - 1, the last number a signed 32-bit value can hold. The next one goes back to
    // 2^30, not to 0 and not to a negative number.
    TLineSender sender = MakeSender(0x7FFFFFFFu);
    sender.Send("last", {});
    Tick.Ms += 1000;
    sender.Send("wrapped", {});
    ASSERT_EQ(Frames.size(), 2u);
    for (const std::string &frame : Frames) {
        const auto number = ParseFrameNumber(SplitFrame(frame)[2]);
        ASSERT_TRUE(number.has_value()) << frame;
        EXPECT_GE(*number, 1 << 30) << frame;
    }
    EXPECT_EQ(SplitFrame(Frames[1])[2], "1073741824");
}

TEST(FirstMessageNumber, NeverInAWindowsRangeAndAlwaysAValidNumber)
{
    // The samples sit at the edges of the low 30 bits and beyond them, up to all bits set; each
    // must be brought into the range from 2^30 up to but not including 2^31.
    for (const std::uint32_t random : {0u, 1u, (1u << 30) - 1, 1u << 30, 0x9E3779B9u, ~0u}) {
        const std::uint32_t n = FirstMessageNumber(random);
        EXPECT_GE(n, 1u << 30) << random;
        EXPECT_LT(n, 1u << 31) << random;
    }
    // Every place in the range can be the start.
    EXPECT_EQ(FirstMessageNumber(0), 1u << 30);
    // The largest 30-bit value gives the last number of the range, just as 0 gives the first.
    EXPECT_EQ(FirstMessageNumber((1u << 30) - 1), (1u << 31) - 1);
    EXPECT_NE(FirstMessageNumber(12345), FirstMessageNumber(12346));
}

} // namespace
} // namespace corvella
