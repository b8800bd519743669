/*
 * Exercises the forwarder in both directions against fakes for the endpoint, the broker and the
 * clock. Frames heard on the segment go in through Hear and are checked as decoded envelopes in
 * the fake broker; frames from other segments go in through FromBroker and are checked as
 * datagrams the endpoint sent. The fixture announces one other bridge up front, which the tests on
 * relays and departures rely on. Time moves only when a test advances the fake tick, so rates and
 * ageing come out the same on each run.
 */
#include "bridge/Forwarder.h"
#include "fakes/Fakes.h"
#include "wire/Frame.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace corvella;
using namespace corvella::bridge;
using namespace corvella::testing;

namespace {

// Frames heard from this address, or from an announced bridge's, count as relays and go no
// further, so ordinary hosts in the tests use other addresses.
constexpr const char *kBridgeAddress = "10.1.0.2";
constexpr const char *kOtherBridge = "10.1.0.9";

// Decodes each payload as it arrives, so that tests compare envelope fields and not text. With
// Connected cleared, Publish returns false and records nothing.
class TFakeBroker final : public IBrokerPublisher
{
public:
    struct TPublished
    {
        TEnvelope Envelope;
        int Qos = -1;
    };
    bool Publish(const std::string &payload, int qos) override
    {
        if (!Connected)
            return false;
        Published.push_back({*DecodeEnvelope(payload), qos});
        return true;
    }
    std::vector<TPublished> Published;
    bool Connected = true;
};

class ForwarderTest : public ::testing::Test
{
protected:
    explicit ForwarderTest(std::uint32_t rate = kDefaultRate, bool commands = false)
        : Forwarder({"self01", kBridgeAddress, rate, commands}, Endpoint, Broker, Tick)
    {
        // Makes kOtherBridge a known bridge address before a test body runs.
        Forwarder.BridgeAnnounced("other7", {"west", kOtherBridge, 24});
    }

    void Hear(const std::string &frame, const std::string &from)
    {
        Forwarder.OnSegmentBurst({{PackFrame(frame), from}});
    }

    // A datagram that bridge `id` published as its `sequence`th.
    void FromBroker(const std::string &frame, const std::string &source, std::uint64_t sequence = 0,
                    const std::string &id = "other7")
    {
        // Goes straight to the forwarder, past the fake broker. The default sequence of 0 suits a
        // single call: a second envelope with the same id and sequence is dropped as a redelivery.
        Forwarder.OnBrokerData(EncodeEnvelope({id, sequence, source, PackFrame(frame)}));
    }

    // Frames come back with the magic word in front, so after SplitFrame a chat line has its
    // number in field 2 and its text in field 5.
    std::vector<std::string> Broadcast() const
    {
        std::vector<std::string> frames;
        for (const auto &sent : Endpoint.Sent()) {
            EXPECT_EQ(sent.Port, kChatPort);
            frames.push_back(SeptetUnpack(sent.Bytes));
        }
        return frames;
    }

    // The order matters: members are built top down and destroyed in reverse, so the forwarder is
    // given fakes that already exist and goes before they do.
    TFakeEndpoint Endpoint;
    TFakeBroker Broker;
    TFakeTick Tick;
    TForwarder Forwarder;
};

TEST_F(ForwarderTest, PublishesEveryFrameKindWithItsSourceAndQos)
{
    const struct
    {
        std::string Frame;
        int Qos;
    } cases[] = {{"|S|ALPHA", 0}, {"|M|0|ALPHA||hi", 1}, {"|M|1|ALPHA| BRAVO |psst", 1}, {"|X|ALPHA", 1}};
    for (const auto &c : cases)
        Hear(c.Frame, "10.1.0.5");
    ASSERT_EQ(Broker.Published.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &published = Broker.Published[i];
        EXPECT_EQ(SeptetUnpack(published.Envelope.Datagram), std::string(kMagicWord) + cases[i].Frame);
        EXPECT_EQ(published.Envelope.Source, "10.1.0.5");
        EXPECT_EQ(published.Envelope.BridgeId, "self01");
        // One sequence runs across all kinds, starting at 0, so the exit frame in fourth place
        // carries 3.
        EXPECT_EQ(published.Envelope.Sequence, i);
        EXPECT_EQ(published.Qos, cases[i].Qos) << cases[i].Frame;
    }
}

TEST_F(ForwarderTest, KeepsWhatReceiversIgnoreAndWhatBridgesBroadcast)
{
    // The first five are dropped for their content: an empty datagram, another leading word, an
    // unknown kind, and chat numbers that are not digits or are missing. The relays at the end are
    // well formed and refused for their source address alone.
    Forwarder.OnSegmentBurst({{"", "10.1.0.5"}});
    Forwarder.OnSegmentBurst({{SeptetPack("quelmarid|S|ALPHA"), "10.1.0.5"}});
    Hear("|Q|ALPHA", "10.1.0.5");
    Hear("|M|abc|ALPHA||hi", "10.1.0.5");
    Hear("|M||ALPHA||hi", "10.1.0.5");
    Hear("|C|TEST|||", "10.1.0.5");       // commands stay without --forward-commands
    Hear("|C|RESTORE|||", "10.1.0.5");
    Hear("|S|REMOTE", kBridgeAddress);    // this bridge's own broadcast
    Hear("|S|REMOTE", kOtherBridge);      // another bridge's: never a relay of a relay
    EXPECT_TRUE(Broker.Published.empty());
    EXPECT_EQ(Forwarder.Counters().Relays, 2u);
}

// An earlier copy is found by bridge id, source address and number; text and recipient play no
// part. So the fourth frame gets 0 although it now names a recipient, and the frame from other8
// gets a fresh 2 although its address and number match.
TEST_F(ForwarderTest, ARepeatGetsTheNumberOfItsEarlierCopy)
{
    // Receivers drop a line whose number and address equal the last shown
    // one's. A repeat heard on its segment crosses (the segment's own
    // receivers decide by what each of them showed); here it gets the
    // number its earlier copy got, so that receivers here decide the same.
    FromBroker("|M|4|WEST1||one", "10.2.0.5", 0);
    FromBroker("|M|4|WEST1||one", "10.2.0.5", 1);             // the datagram twice in a row
    FromBroker("|M|4|WEST2||two", "10.2.0.6", 2);             // same number, other address
    FromBroker("|M|4|WEST1| WEST9 |one", "10.2.0.5", 3);      // restarted: 4 again
    FromBroker("|M|4|WEST1||one", "10.2.0.5", 4, "other8");   // another segment's host
    FromBroker("|M|5|WEST1||three", "10.2.0.5", 5);
    std::vector<std::string> numbers;
    for (const auto &frame : Broadcast())
        numbers.push_back(SplitFrame(frame)[2]);
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "0", "1", "0", "2", "3"}));
    // These are the second and fourth frames.
    EXPECT_EQ(Forwarder.Counters().Repeats, 2u);
}

TEST_F(ForwarderTest, PublishesRepeatsForTheOtherSegmentsToNumber)
{
    Hear("|M|4|ALPHA||one", "10.1.0.5");
    Hear("|M|4|ALPHA||one", "10.1.0.5");
    ASSERT_EQ(Broker.Published.size(), 2u);
    // A repeat published under the old sequence would be dropped at the other end as a redelivery,
    // before it could be given its number.
    EXPECT_NE(Broker.Published[0].Envelope.Sequence, Broker.Published[1].Envelope.Sequence);
}

TEST_F(ForwarderTest, BoundsEachSourceToItsRateAndReportsTheRest)
{
    // The allowance is 200 for each source: 200 of the 250 pass, 50 are counted as over, and the
    // calm host still gets through as the 201st.
    std::vector<TDatagram> burst(250, TDatagram{PackFrame("|S|FLOOD"), "10.1.0.7"});
    Forwarder.OnSegmentBurst(burst);
    Hear("|M|0|CALM||still here", "10.1.0.8");
    EXPECT_EQ(Broker.Published.size(), 201u);
    EXPECT_EQ(Broker.Published.back().Envelope.Source, "10.1.0.8");
    EXPECT_EQ(Forwarder.Counters().OverRate, 50u);
    EXPECT_EQ(Forwarder.TakeRateReport(), std::vector<std::string>{"50 from 10.1.0.7"});
    // Taking the report also empties it, so the same 50 are not reported twice.
    EXPECT_TRUE(Forwarder.TakeRateReport().empty());

    Tick.Advance(100);   // a tenth of a second earns 20
    Forwarder.OnSegmentBurst(burst);
    EXPECT_EQ(Broker.Published.size(), 221u);
    // Five seconds at this rate would earn 1000, but the allowance stops at 200, hence 221 + 200 =
    // 421.
    Tick.Advance(5000);  // never more than a second's worth at once
    Forwarder.OnSegmentBurst(burst);
    EXPECT_EQ(Broker.Published.size(), 421u);
}

TEST_F(ForwarderTest, CountsWhatTheBrokerCouldNotTake)
{
    Broker.Connected = false;
    Hear("|S|ALPHA", "10.1.0.5");
    // A refused publication counts as unsent and not as published too.
    EXPECT_EQ(Forwarder.Counters().Unsent, 1u);
    EXPECT_EQ(Forwarder.Counters().Published, 0u);
}

TEST_F(ForwarderTest, BroadcastsPresenceAndExitByteForByte)
{
    FromBroker("|S|WEST1", "10.2.0.5", 0);
    FromBroker("|X|WEST1", "10.2.0.5", 1);
    ASSERT_EQ(Endpoint.Sent().size(), 2u);
    EXPECT_EQ(Endpoint.Sent()[0].Bytes, PackFrame("|S|WEST1"));
    EXPECT_EQ(Endpoint.Sent()[1].Bytes, PackFrame("|X|WEST1"));
}

// Remote lines all reach local receivers from this bridge's address. Had they kept their own
// numbers, WEST2's first line would look like a repeat of WEST1's and be dropped; one counter
// shared by the remote hosts gives 0, 1, 2 instead.
TEST_F(ForwarderTest, GivesEveryRemoteLineANumberOfItsOwn)
{
    // The first lines of two hosts of one segment: both number 0.
    FromBroker("|M|0|WEST1||hello", "10.2.0.5", 0);
    FromBroker("|M|0|WEST2| EAST1 |hi there|with bar", "10.2.0.6", 1);
    FromBroker("|M|1|WEST1||again", "10.2.0.5", 2);
    const std::string m = std::string(kMagicWord);
    EXPECT_EQ(Broadcast(), (std::vector<std::string>{m + "|M|0|WEST1||hello",
                                                     m + "|M|1|WEST2| EAST1 |hi there|with bar",
                                                     m + "|M|2|WEST1||again"}));
}

TEST_F(ForwarderTest, KeepsALongestLineWithinWhatReceiversTake)
{
    // Uses up the numbers 0 to 12344, so the long line is due 12345. Four more digits would make
    // it 1174 characters of seven bits, 8218 bits, which needs 1028 bytes.
    for (std::uint64_t i = 0; i < 12345; ++i)
        FromBroker("|M|" + std::to_string(i) + "|WEST1||x", "10.2.0.5", i);
    // 1170 characters of frame text pack to exactly 1024 bytes.
    const std::string head = "|M|7|WEST1||";
    const std::string frame = head + std::string(1170 - kMagicWord.size() - head.size(), 'x');
    ASSERT_EQ(PackFrame(frame).size(), 1024u);
    FromBroker(frame, "10.2.0.5", 20000);
    std::string next = frame;
    // Index 3 is the digit in |M|7|. With the number changed, the line is a new one and not a
    // repeat of the one before.
    next[3] = '8';
    FromBroker(next, "10.2.0.5", 20001);
    const auto frames = Broadcast();
    ASSERT_EQ(frames.size(), 12347u);
    EXPECT_LE(Endpoint.Sent().back().Bytes.size(), 1024u);
    EXPECT_EQ(SplitFrame(frames[12345])[2], "5");   // 12345, kept to one digit
    EXPECT_EQ(SplitFrame(frames[12346])[2], "6");
    // The room comes from the number; the text must arrive whole.
    EXPECT_EQ(SplitFrame(frames[12346])[5], SplitFrame(frame)[5]);
}

// Sequences are remembered one by one for each bridge, not as a highest value seen, which is why 6
// still passes after 7, but just once.
TEST_F(ForwarderTest, DropsTheBrokersRedeliveriesAndItsOwnEcho)
{
    FromBroker("|M|0|WEST1||one", "10.2.0.5", 5);
    FromBroker("|M|0|WEST1||one", "10.2.0.5", 5);      // redelivered
    FromBroker("|M|1|WEST1||two", "10.2.0.5", 7);
    FromBroker("|S|WEST1", "10.2.0.5", 6);             // overtaken, still new
    FromBroker("|S|WEST1", "10.2.0.5", 6);
    FromBroker("|M|1|WEST1||two", "10.2.0.5", 5, "other8");   // another bridge's sequence
    FromBroker("|S|SELF", "10.1.0.5", 0, "self01");           // this bridge's own
    FromBroker("|S|RELAY", kOtherBridge, 9);                   // a bridge's own broadcast
    // Those sent are 5, 7 and 6 from other7 and 5 from other8. The second 5 and the second 6 count
    // as redelivered; the echo and the relay are dropped without adding to that counter.
    EXPECT_EQ(Endpoint.Sent().size(), 4u);
    EXPECT_EQ(Forwarder.Counters().Redelivered, 2u);
    Forwarder.OnBrokerData("CVB1 D other7 x 10.2.0.5\n");    // not an envelope
    Forwarder.OnBrokerData(EncodeEnvelope({"other7", 99, "10.2.0.5", PackFrame("|Q|x")}));
    EXPECT_EQ(Endpoint.Sent().size(), 4u);
}

TEST_F(ForwarderTest, ABridgeGoneIsNoLongerTakenForOne)
{
    // The fixture announced this bridge, so until now a frame from its address would have been
    // refused as a relay.
    Forwarder.BridgeGone("other7");
    Hear("|S|HOST", kOtherBridge);
    EXPECT_EQ(Broker.Published.size(), 1u);
}

// The test framework builds a fixture without arguments, so switching commands on takes a class of
// its own.
class CommandsForwarderTest : public ForwarderTest
{
protected:
    CommandsForwarderTest() : ForwarderTest(kDefaultRate, true) {}
};

TEST_F(CommandsForwarderTest, CommandsCrossOnlyWhenAsked)
{
    Hear("|C|RESTORE|||", "10.1.0.5");
    ASSERT_EQ(Broker.Published.size(), 1u);
    EXPECT_EQ(Broker.Published[0].Qos, 1);
    FromBroker("|C|RESTORE|||", "10.2.0.5", 0);
    ASSERT_EQ(Endpoint.Sent().size(), 1u);
    EXPECT_EQ(Endpoint.Sent()[0].Bytes, PackFrame("|C|RESTORE|||"));
}

// The setting holds for both directions: with it off, a command that another bridge did publish is
// still not broadcast here.
TEST_F(ForwarderTest, CommandsFromOtherSegmentsStayOutByDefault)
{
    FromBroker("|C|RESTORE|||", "10.2.0.5", 0);
    EXPECT_TRUE(Endpoint.Sent().empty());
}

} // namespace

namespace {

// Exits are made up for the hosts still counted present behind the bridge that went, so that
// receivers need not wait for them to age out. Clearing the sent list before each departure leaves
// just the exits that it caused.
TEST_F(ForwarderTest, RemoteHostsLeaveAtOnceWhenTheirBridgeOrTheBrokerGoes)
{
    Forwarder.BridgeAnnounced("other8", {"north", "10.3.0.2", 24});
    FromBroker("|S|WEST1", "10.2.0.5", 0);
    FromBroker("|S|WEST2", "10.2.0.6", 1);
    FromBroker("|X|WEST2", "10.2.0.6", 2);          // left by itself
    FromBroker("|S|NORTH1", "10.3.0.5", 0, "other8");
    // NORTH1 is heard again after this step and WEST3 for the first time, so these two are the
    // hosts present when the departures begin.
    Tick.Advance(4000);
    FromBroker("|S|NORTH1", "10.3.0.5", 1, "other8");   // WEST1 has aged out by now
    FromBroker("|S|WEST3", "10.2.0.7", 3);
    Endpoint.ClearSent();
    Forwarder.BridgeGone("other7");
    EXPECT_EQ(Broadcast(), std::vector<std::string>{std::string(kMagicWord) + "|X|WEST3"});
    Endpoint.ClearSent();
    Forwarder.BrokerLost();
    EXPECT_EQ(Broadcast(), std::vector<std::string>{std::string(kMagicWord) + "|X|NORTH1"});
    Endpoint.ClearSent();
    // NORTH1 was forgotten along with its exit, so a second loss has nobody left to announce.
    Forwarder.BrokerLost();
    EXPECT_TRUE(Endpoint.Sent().empty());
}

} // namespace

namespace {

// The segment's listener, the broker's thread and the bridges' comings
// and goings at once (run under ThreadSanitizer with the threads label).
TEST_F(ForwarderTest, TakesBothDirectionsAtOnce)
{
    constexpr int kEach = 2000;
    std::thread segment([&] {
        for (int i = 0; i < kEach; ++i)
            Hear("|M|" + std::to_string(i) + "|ALPHA||x", "10.1.0." + std::to_string(10 + i % 50));
    });
    // Each envelope has a sequence of its own, so none is dropped as a redelivery and at least
    // 2000 datagrams go out.
    std::thread broker([&] {
        for (int i = 0; i < kEach; ++i)
            FromBroker("|S|WEST" + std::to_string(i % 7), "10.2.0.5", static_cast<std::uint64_t>(i));
    });
    for (int i = 0; i < 200; ++i) {
        Forwarder.BridgeAnnounced("other9", {"north", "10.3.0.2", 24});
        Forwarder.BridgeGone("other9");
        Forwarder.TakeRateReport();
    }
    // Both threads must end before the fakes' records are read, or the counts could still be
    // changing.
    segment.join();
    broker.join();
    EXPECT_EQ(Broker.Published.size(), static_cast<std::size_t>(kEach));
    EXPECT_GE(Endpoint.Sent().size(), static_cast<std::size_t>(kEach));
}

} // namespace
