#include "bridge/Forwarder.h"
#include "fakes/Fakes.h"
#include "wire/Frame.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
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
        const std::lock_guard lock(Mutex);
        Published.push_back({*DecodeEnvelope(payload), qos});
        return true;
    }
    std::mutex Mutex;
    std::vector<TPublished> Published;
    bool Connected = true;
};

TForwarderSettings Settings(std::uint32_t rate = kDefaultRate, bool commands = false,
                            std::uint64_t seed = 0)
{
    TForwarderSettings settings;
    settings.BridgeId = "self01";
    settings.Self = {"east", kBridgeAddress, 24};
    settings.RatePerSecond = rate;
    settings.ForwardCommands = commands;
    settings.Seed = seed;
    return settings;
}

class ForwarderTest : public ::testing::Test
{
protected:
    explicit ForwarderTest(std::uint32_t rate = kDefaultRate, bool commands = false)
        : Forwarder(Settings(rate, commands), Endpoint, Broker, Tick)
    {
        Join();
    }

    // Connects, hears the other bridge's announcement and its own echo,
    // and waits out the first join's listening.
    void Join(bool wait = true)
    {
        Forwarder.Connected();
        Announce("other7", {"west", kOtherBridge, 24});
        EXPECT_EQ(Forwarder.OnBrokerMessage("corvella/bridges/self01",
                                            EncodeAnnouncement(Settings().Self), false),
                  TForwarder::TBrokerEvent::Echo);
        Forwarder.Joined();
        if (wait) {
            Tick.Advance(kProbeMs);
            EXPECT_TRUE(Forwarder.Poll().Bridged);
        }
        Probe = Broker.Published.empty() ? std::string() : Broker.Published.back().Envelope.Datagram;
        Broker.Published.clear();
    }

    void Announce(const std::string &id, const TBridgeInfo &info)
    {
        Forwarder.OnBrokerMessage("corvella/bridges/" + id, EncodeAnnouncement(info), true);
    }

    void Hear(const std::string &frame, const std::string &from)
    {
        Forwarder.OnSegmentBurst({{PackFrame(frame), from}});
    }

    // A datagram that bridge `id` published as its `sequence`th.
    void FromBroker(const std::string &frame, const std::string &source, std::uint64_t sequence = 0,
                    const std::string &id = "other7")
    {
        Forwarder.OnBrokerMessage("corvella/data/" + id,
                                  EncodeEnvelope({id, sequence, source, PackFrame(frame)}), false);
    }

    // What was broadcast, the gathered presence included.
    std::vector<TFakeEndpoint::TSent> Sent()
    {
        Forwarder.SendGathered();
        return Endpoint.Sent();
    }

    void ClearSent()
    {
        Forwarder.SendGathered();
        Endpoint.ClearSent();
    }

    std::vector<std::string> Broadcast()
    {
        std::vector<std::string> frames;
        for (const auto &sent : Sent()) {
            EXPECT_EQ(sent.Port, kChatPort);
            frames.push_back(SeptetUnpack(sent.Bytes));
        }
        return frames;
    }

    // The numbers of the chat lines broadcast, less the first one's.
    std::vector<long long> Numbers()
    {
        std::vector<long long> numbers;
        for (const auto &frame : Broadcast())
            numbers.push_back(std::stoll(SplitFrame(frame)[2]));
        for (std::size_t i = numbers.size(); i-- > 0;)
            numbers[i] -= numbers[0];
        return numbers;
    }

    TFakeEndpoint Endpoint;
    TFakeBroker Broker;
    TFakeTick Tick;
    TForwarder Forwarder;
    std::string Probe;   // the datagram of the last probe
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
        EXPECT_EQ(published.Envelope.Sequence, Broker.Published[0].Envelope.Sequence + i);
        EXPECT_EQ(published.Qos, cases[i].Qos) << cases[i].Frame;
    }
}

TEST_F(ForwarderTest, KeepsWhatReceiversIgnoreAndWhatBridgesBroadcast)
{
    Forwarder.OnSegmentBurst({{"", "10.1.0.5"}});
    Forwarder.OnSegmentBurst({{SeptetPack("quelmarid|S|ALPHA"), "10.1.0.5"}});
    Hear("|Q|ALPHA", "10.1.0.5");
    Hear("|M|abc|ALPHA||hi", "10.1.0.5");
    Hear("|M||ALPHA||hi", "10.1.0.5");
    Hear("|C|TEST|||", "10.1.0.5");       // commands stay without --forward-commands
    Hear("|C|RESTORE|||", "10.1.0.5");
    Hear("|S|REMOTE", kBridgeAddress);    // this bridge's own broadcast
    EXPECT_TRUE(Broker.Published.empty());
    EXPECT_EQ(Forwarder.Counters().Relays, 1u);
}

TEST_F(ForwarderTest, ARepeatGetsTheNumberOfItsEarlierCopy)
{
    // Receivers drop a line whose number and address equal the last shown
    // one's. A repeat heard on its segment crosses (the segment's own
    // receivers decide by what each of them showed); here it gets the
    // number its earlier copy got, so that receivers here decide the same.
    Announce("other8", {"north", "10.3.0.2", 24});
    FromBroker("|M|4|WEST1||one", "10.2.0.5", 0);
    FromBroker("|M|4|WEST1||one", "10.2.0.5", 1);             // the datagram twice in a row
    FromBroker("|M|4|WEST2||two", "10.2.0.6", 2);             // same number, other address
    FromBroker("|M|4|WEST1| WEST9 |one", "10.2.0.5", 3);      // restarted: 4 again
    FromBroker("|M|4|WEST1||one", "10.2.0.5", 4, "other8");   // another segment's host
    FromBroker("|M|5|WEST1||three", "10.2.0.5", 5);
    EXPECT_EQ(Numbers(), (std::vector<long long>{0, 0, 1, 0, 2, 3}));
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
    Forwarder.SendGathered();
    FromBroker("|X|WEST1", "10.2.0.5", 1);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[0].Bytes, PackFrame("|S|WEST1"));
    EXPECT_EQ(Sent()[1].Bytes, PackFrame("|X|WEST1"));
}

// Other segments' presence goes out together once the first has waited
// kGatherMs; chat lines, leaves and commands never wait, and a leave takes
// its host's waiting presence with it (else the host would be listed again).
TEST_F(ForwarderTest, GathersRemotePresenceAndSendsTheRestAtOnce)
{
    Announce("other8", {"north", "10.3.0.2", 24});
    FromBroker("|S|WEST1", "10.2.0.5", 0);
    Tick.Advance(kGatherMs - 50);
    FromBroker("|S|WEST2", "10.2.0.6", 1);
    FromBroker("|M|7|WEST1||hi", "10.2.0.5", 2);
    FromBroker("|X|WEST2", "10.2.0.6", 3);
    FromBroker("|S|NORTH1", "10.3.0.5", 0, "other8");
    FromBroker("|S|WEST3", "10.2.0.7", 4);
    ASSERT_EQ(Endpoint.SentCount(), 2u);   // the line and the leave, at once
    EXPECT_EQ(SplitFrame(SeptetUnpack(Endpoint.Sent()[0].Bytes))[5], "hi");
    EXPECT_EQ(Endpoint.Sent()[1].Bytes, PackFrame("|X|WEST2"));

    EXPECT_EQ(Forwarder.Poll().NextInMs, std::optional<std::uint32_t>(50));
    EXPECT_EQ(Endpoint.SentCount(), 2u);
    Tick.Advance(50);
    const int calls = Endpoint.BroadcastEachCalls;
    EXPECT_EQ(Forwarder.Poll().NextInMs, std::nullopt);
    EXPECT_EQ(Endpoint.BroadcastEachCalls, calls + 1);   // one burst
    std::vector<std::string> gathered;
    for (std::size_t i = 2; i < Endpoint.SentCount(); ++i)
        gathered.push_back(Endpoint.Sent()[i].Bytes);
    EXPECT_EQ(gathered, (std::vector<std::string>{PackFrame("|S|WEST1"), PackFrame("|S|NORTH1"),
                                                   PackFrame("|S|WEST3")}));
    EXPECT_EQ(Forwarder.Counters().Broadcast, 5u);

    // The next one starts a new wait of its own.
    FromBroker("|S|WEST1", "10.2.0.5", 5);
    EXPECT_EQ(Forwarder.Poll().NextInMs, std::optional<std::uint32_t>(kGatherMs));
}

TEST_F(ForwarderTest, GatheredPresenceGoesOutOnceThereIsABurstOfIt)
{
    for (std::size_t i = 0; i + 1 < kGatherMost; ++i)
        FromBroker("|S|W" + std::to_string(i), "10.2.0." + std::to_string(5 + i % 200), i);
    EXPECT_EQ(Endpoint.SentCount(), 0u);
    FromBroker("|S|LAST", "10.2.0.4", kGatherMost);
    EXPECT_EQ(Endpoint.SentCount(), kGatherMost);
    EXPECT_EQ(Endpoint.LastSent(), PackFrame("|S|LAST"));
    EXPECT_EQ(Forwarder.Poll().NextInMs, std::nullopt);   // nothing left waiting
}

TEST_F(ForwarderTest, WaitingPresenceGoesWithItsBridgeOrTheBroker)
{
    Announce("other8", {"north", "10.3.0.2", 24});
    FromBroker("|S|WEST1", "10.2.0.5", 0);
    FromBroker("|S|NORTH1", "10.3.0.5", 0, "other8");
    Forwarder.OnBrokerMessage("corvella/bridges/other7", "", false);
    Tick.Advance(kGatherMs);
    Forwarder.Poll();
    EXPECT_EQ(Broadcast(), (std::vector<std::string>{std::string(kMagicWord) + "|X|WEST1",
                                                      std::string(kMagicWord) + "|S|NORTH1"}));
    Endpoint.ClearSent();
    FromBroker("|S|NORTH2", "10.3.0.6", 1, "other8");
    Forwarder.BrokerLost();
    Forwarder.SendGathered();
    EXPECT_EQ(Broadcast(), (std::vector<std::string>{std::string(kMagicWord) + "|X|NORTH1",
                                                      std::string(kMagicWord) + "|X|NORTH2"}));
}

TEST_F(ForwarderTest, GivesEveryRemoteLineANumberOfItsOwn)
{
    // The first lines of two hosts of one segment: both number 0.
    FromBroker("|M|0|WEST1||hello", "10.2.0.5", 0);
    FromBroker("|M|0|WEST2| EAST1 |hi there|with bar", "10.2.0.6", 1);
    FromBroker("|M|1|WEST1||again", "10.2.0.5", 2);
    const auto frames = Broadcast();
    ASSERT_EQ(frames.size(), 3u);
    const long long first = std::stoll(SplitFrame(frames[0])[2]);
    const std::string m = std::string(kMagicWord);
    EXPECT_EQ(frames, (std::vector<std::string>{
                          m + "|M|" + std::to_string(first) + "|WEST1||hello",
                          m + "|M|" + std::to_string(first + 1) + "|WEST2| EAST1 |hi there|with bar",
                          m + "|M|" + std::to_string(first + 2) + "|WEST1||again"}));
}

TEST(ForwarderNumbers, EachRunStartsSomewhereElse)
{
    // A restarted bridge numbering from 0 again had its first line dropped
    // by receivers whose last line from it was number 0.
    std::set<std::string> firsts;
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        TFakeEndpoint endpoint;
        TFakeBroker broker;
        TFakeTick tick;
        TForwarder forwarder(Settings(kDefaultRate, false, seed), endpoint, broker, tick);
        forwarder.Connected();
        forwarder.OnBrokerMessage("corvella/bridges/other7",
                                  EncodeAnnouncement({"west", kOtherBridge, 24}), true);
        forwarder.OnBrokerMessage("corvella/bridges/self01", "CVB1 A east 10.1.0.2/24", false);
        forwarder.Joined();
        tick.Advance(kProbeMs);
        forwarder.Poll();
        forwarder.OnBrokerMessage("corvella/data/other7",
                                  EncodeEnvelope({"other7", 0, "10.2.0.5", PackFrame("|M|0|W||a")}),
                                  false);
        ASSERT_EQ(endpoint.Sent().size(), 1u);
        firsts.insert(SplitFrame(SeptetUnpack(endpoint.Sent()[0].Bytes))[2]);
        ASSERT_EQ(broker.Published.size(), 1u);   // the probe
    }
    EXPECT_EQ(firsts.size(), 3u);
    EXPECT_EQ(firsts.count("0"), 0u);
}

TEST_F(ForwarderTest, KeepsALongestLineWithinWhatReceiversTake)
{
    // 1170 characters of frame text pack to exactly 1024 bytes.
    const auto longest = [](char number) {
        const std::string head = std::string("|M|") + number + "|WEST1||";
        return head + std::string(1170 - kMagicWord.size() - head.size(), 'x');
    };
    ASSERT_EQ(PackFrame(longest('7')).size(), 1024u);
    FromBroker(longest('7'), "10.2.0.5", 0);
    // Nine short lines, then the long one again (a repeat: its earlier
    // number), then another long one: its number, kept to one digit, would
    // be the repeat's, and receivers would drop it.
    for (std::uint64_t i = 1; i <= 9; ++i)
        FromBroker("|M|" + std::to_string(10 + i) + "|WEST1||x", "10.2.0.5", i);
    FromBroker(longest('7'), "10.2.0.5", 10);
    FromBroker(longest('8'), "10.2.0.5", 11);
    const auto frames = Broadcast();
    ASSERT_EQ(frames.size(), 12u);
    for (const auto &sent : Sent())
        EXPECT_LE(sent.Bytes.size(), 1024u);
    const std::string first = SplitFrame(frames[0])[2];
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(SplitFrame(frames[10])[2], first);
    EXPECT_EQ(SplitFrame(frames[11])[2].size(), 1u);
    EXPECT_NE(SplitFrame(frames[11])[2], first);
    EXPECT_EQ(SplitFrame(frames[11])[5], SplitFrame(longest('8'))[5]);
}

TEST_F(ForwarderTest, DropsTheBrokersRedeliveriesAndItsOwnEcho)
{
    Announce("other8", {"north", "10.3.0.2", 24});
    FromBroker("|M|0|WEST1||one", "10.2.0.5", 5);
    FromBroker("|M|0|WEST1||one", "10.2.0.5", 5);      // redelivered
    FromBroker("|M|1|WEST1||two", "10.2.0.5", 7);
    FromBroker("|S|WEST1", "10.2.0.5", 6);             // overtaken, still new
    FromBroker("|S|WEST1", "10.2.0.5", 6);
    FromBroker("|M|1|WEST1||two", "10.2.0.5", 5, "other8");   // another bridge's sequence
    FromBroker("|S|SELF", "10.1.0.5", 0, "self01");           // this bridge's own
    FromBroker("|S|RELAY", kOtherBridge, 9);                   // a bridge's own broadcast
    EXPECT_EQ(Sent().size(), 4u);
    EXPECT_EQ(Forwarder.Counters().Redelivered, 2u);
    Forwarder.OnBrokerMessage("corvella/data/other7", "CVB1 D other7 x 10.2.0.5\n", false);
    Forwarder.OnBrokerMessage("corvella/data/other7",
                              EncodeEnvelope({"other7", 99, "10.2.0.5", PackFrame("|Q|x")}), false);
    EXPECT_EQ(Sent().size(), 4u);
}

TEST_F(ForwarderTest, TakesABridgesIdOnlyOnTheTopicItAnnounced)
{
    // Any login could write any id into an envelope: another bridge's id
    // with sequence 2^64-1 made every receiver drop that bridge's lines.
    const struct
    {
        const char *Topic;
        const char *Id;
    } forged[] = {
        {"corvella/data/intruder", "other7"},   // another's id on its own topic
        {"corvella/data/other7", "intruder"},   // its id on another's topic
        {"corvella/data/ghost", "ghost"},       // never announced
        {"corvella/data/oth+er", "oth+er"},     // no topic word
        {"corvella/other7", "other7"},
    };
    Announce("intruder", {"south", "10.4.0.2", 24});
    for (const auto &f : forged)
        Forwarder.OnBrokerMessage(f.Topic,
                                  EncodeEnvelope({f.Id, ~std::uint64_t(0), "10.2.0.5",
                                                  PackFrame("|M|0|GHOST||forged")}),
                                  false);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Forwarder.Counters().Refused, 3u);   // the last two are no bridge's topics
    FromBroker("|M|0|WEST1||real", "10.2.0.5", 3);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(ForwarderTest, AHugeJumpInSequenceStartsAFreshWindow)
{
    FromBroker("|S|WEST1", "10.2.0.5", 100);
    FromBroker("|S|WEST1", "10.2.0.5", ~std::uint64_t(0));   // nonsense, or a new run
    FromBroker("|S|WEST1", "10.2.0.5", 101);                  // a new epoch, taken
    FromBroker("|S|WEST1", "10.2.0.5", 101);                  // and its duplicate dropped
    FromBroker("|S|WEST1", "10.2.0.5", 102);
    EXPECT_EQ(Sent().size(), 4u);
    EXPECT_EQ(Forwarder.Counters().Redelivered, 1u);
}

TEST_F(ForwarderTest, NothingTheBrokerSaysStopsTheBridge)
{
    // Same segment name, this bridge's own address and network, a network
    // wider than /8, and this bridge's own stale announcement kept by the
    // broker: a warning at most.
    Announce("rival", {"east", kBridgeAddress, 24});
    Forwarder.OnBrokerMessage("corvella/bridges/nowhere", "CVB1 A nowhere 192.0.2.1/0", true);
    Forwarder.OnBrokerMessage("corvella/bridges/wide", "CVB1 A wide 10.0.0.1/7", true);
    EXPECT_EQ(Forwarder.OnBrokerMessage("corvella/bridges/self01", "CVB1 A east 10.9.9.9/24", true),
              TForwarder::TBrokerEvent::None);
    const auto poll = Forwarder.Poll();
    EXPECT_FALSE(poll.Fatal);
    const auto notices = Forwarder.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("rival"), std::string::npos);
    EXPECT_EQ(Forwarder.Counters().Refused, 2u);
    // Lines still cross both ways, and the host at the address the rival
    // claimed is still heard.
    Hear("|S|EAST9", "10.1.0.9");
    FromBroker("|S|WEST1", "10.2.0.5", 1);
    EXPECT_EQ(Broker.Published.size(), 1u);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(ForwarderTest, ItsOwnEntryEmptiedIsAnnouncedAgain)
{
    EXPECT_EQ(Forwarder.OnBrokerMessage("corvella/bridges/self01", "", false),
              TForwarder::TBrokerEvent::Cleared);
    EXPECT_EQ(Forwarder.OnBrokerMessage("corvella/bridges/self01", "CVB1 A east 10.1.0.2/24", false),
              TForwarder::TBrokerEvent::None);   // the new one's echo
    Forwarder.Connected();
    EXPECT_EQ(Forwarder.OnBrokerMessage("corvella/bridges/self01", "", false),
              TForwarder::TBrokerEvent::None);   // not yet joined on this connection
}

TEST_F(ForwarderTest, TheAnnouncementTableIsBoundedAndRebuiltAtEachConnect)
{
    for (int i = 0; i < 1000; ++i)
        Announce("b" + std::to_string(i), {"s" + std::to_string(i), "10.5.0.2", 24});
    FromBroker("|S|FROM999", "10.2.0.5", 0, "b999");   // beyond the table: refused
    FromBroker("|S|FROM1", "10.2.0.5", 0, "b1");
    EXPECT_EQ(Broadcast(), std::vector<std::string>{std::string(kMagicWord) + "|S|FROM1"});
    EXPECT_EQ(Forwarder.TakeNotices().size(), 64u);   // a bounded number of warnings
    Forwarder.BrokerLost();
    ClearSent();
    Join(false);
    Forwarder.Poll();
    FromBroker("|S|FROM1", "10.2.0.5", 1, "b1");   // not announced on this connection
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ForwarderTest, AFrameInTheNameOfAHostOfThisSegmentStaysOut)
{
    // A leave in the name of a host of this segment would take it off
    // every list here; its presence or lines would pass for it.
    Hear("|S|EAST1", "10.1.0.5");
    Hear("|M|3|EAST2||hello", "10.1.0.6");
    FromBroker("|X|EAST1", "10.2.0.5", 0);
    FromBroker("|S|EAST2", "10.2.0.5", 1);
    FromBroker("|M|0|EAST1||not me", "10.2.0.5", 2);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Forwarder.Counters().Impostors, 3u);
    Tick.Advance(4000);   // long gone from the lists here
    FromBroker("|S|EAST1", "10.2.0.5", 3);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(ForwarderTest, TakesOnlyTheSegmentsOwnNetwork)
{
    for (const char *source : {"10.1.1.5", "192.0.2.1", "10.2.0.5", "0.0.0.0", "not an address"})
        Hear("|S|OUTSIDE", source);
    EXPECT_TRUE(Broker.Published.empty());
    EXPECT_EQ(Forwarder.Counters().Foreign, 5u);
    Hear("|S|INSIDE", "10.1.0.255");
    EXPECT_EQ(Broker.Published.size(), 1u);
}

TEST_F(ForwarderTest, BoundsTheWholeSegmentAsWellAsEachSource)
{
    // 20 000 forged sources, one datagram each, in no time: each within
    // its own bound, the whole bridge not.
    std::vector<TDatagram> burst;
    for (int i = 0; i < 20000; ++i)
        burst.push_back({PackFrame("|S|F" + std::to_string(i)),
                         "10.1.0." + std::to_string(1 + i % 250)});
    Forwarder.OnSegmentBurst(burst);
    EXPECT_EQ(Broker.Published.size(), kDefaultRate * kWholeRateFactor);
    Tick.Advance(1000);
    Forwarder.OnSegmentBurst(burst);
    EXPECT_EQ(Broker.Published.size(), 2 * kDefaultRate * kWholeRateFactor);
    bool whole = false;
    for (const auto &line : Forwarder.TakeRateReport())
        whole = whole || line.find("whole segment") != std::string::npos;
    EXPECT_TRUE(whole);
}

TEST_F(ForwarderTest, BoundsWhatEachOtherBridgeAndEachOfItsSourcesSendsHere)
{
    // 200 000 messages from one publisher made a bridge broadcast 28 000
    // datagrams a second, and lines of other segments were lost meanwhile.
    Announce("other8", {"north", "10.3.0.2", 24});
    std::uint64_t sequence = 0;
    for (int i = 0; i < 5000; ++i)
        FromBroker("|S|FLOOD" + std::to_string(i % 100), "10.2.0." + std::to_string(5 + i % 100),
                   sequence++);
    for (int i = 0; i < 500; ++i)
        FromBroker("|S|ONE", "10.2.0.200", sequence++);
    EXPECT_EQ(Sent().size(), kDefaultRate * kWholeRateFactor);
    Tick.Advance(1000);
    ClearSent();
    for (int i = 0; i < 500; ++i)
        FromBroker("|S|ONE", "10.2.0.200", sequence++);
    EXPECT_EQ(Sent().size(), kDefaultRate);   // one source: the per-source bound
    ClearSent();
    FromBroker("|M|0|NORTH1||still heard", "10.3.0.5", 0, "other8");
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Forwarder.TakeRateReport(), std::vector<std::string>{"3800 from bridge other7"});
}

TEST_F(ForwarderTest, ManyNewSourcesCostNoMoreThanKnownOnes)
{
    // Once the rate table was full, a new source was held back (20 000 of
    // 24 096 new hosts were): the least recently heard now makes room.
    TForwarderSettings settings = Settings(100000);
    settings.Self.PrefixLength = 16;
    TFakeEndpoint endpoint;
    TFakeBroker broker;
    TForwarder forwarder(settings, endpoint, broker, Tick);
    forwarder.Connected();
    forwarder.OnBrokerMessage("corvella/bridges/self01", "CVB1 A east 10.1.0.2/16", false);
    forwarder.Joined();
    Tick.Advance(kProbeMs);
    forwarder.Poll();
    broker.Published.clear();
    std::vector<TDatagram> fresh;
    for (int i = 0; i < 6000; ++i)
        fresh.push_back({PackFrame("|S|H"), "10.1." + std::to_string(10 + i / 250) + "." +
                                                std::to_string(1 + i % 250)});
    forwarder.OnSegmentBurst(fresh);
    EXPECT_EQ(broker.Published.size(), fresh.size());
    EXPECT_EQ(forwarder.Counters().OverRate, 0u);
}

TEST_F(ForwarderTest, TheNewestRemoteHostsLeaveWhenTheBrokerGoes)
{
    TForwarderSettings settings = Settings(1000000);
    TFakeEndpoint endpoint;
    TFakeBroker broker;
    TForwarder forwarder(settings, endpoint, broker, Tick);
    forwarder.Connected();
    forwarder.OnBrokerMessage("corvella/bridges/other7", "CVB1 A west 10.9.0.2/24", true);
    forwarder.OnBrokerMessage("corvella/bridges/self01", "CVB1 A east 10.1.0.2/24", false);
    forwarder.Joined();
    Tick.Advance(kProbeMs);
    forwarder.Poll();
    for (std::uint64_t i = 0; i < 20000; ++i)
        forwarder.OnBrokerMessage("corvella/data/other7",
                                  EncodeEnvelope({"other7", i, "10.9.0." + std::to_string(i % 200),
                                                  PackFrame("|S|R" + std::to_string(i))}),
                                  false);
    endpoint.ClearSent();
    forwarder.BrokerLost();
    const auto frames = endpoint.SentFrames();
    EXPECT_EQ(frames.size(), 16384u);
    EXPECT_NE(std::find(frames.begin(), frames.end(), std::string(kMagicWord) + "|X|R19999"),
              frames.end());
}

TEST_F(ForwarderTest, OnlyTheSegmentProvesASecondBridge)
{
    // Hearing its own probe from another address of its segment means a
    // bridge there broadcast it. The forwarder that has been forwarding
    // keeps going when it has the lower address.
    ASSERT_FALSE(Probe.empty());
    EXPECT_EQ(SplitFrame(SeptetUnpack(Probe))[1], "X");
    Forwarder.OnSegmentBurst({{Probe, "10.1.1.7"}});   // outside the network: nothing
    Forwarder.OnSegmentBurst({{Probe, "10.1.0.7"}});   // higher than this bridge's 10.1.0.2
    auto poll = Forwarder.Poll();
    EXPECT_FALSE(poll.Fatal);
    const auto notices = Forwarder.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("10.1.0.7"), std::string::npos);
    Hear("|S|RELAYED", "10.1.0.7");   // from a proven bridge: not published
    EXPECT_TRUE(Broker.Published.empty());
    Forwarder.OnSegmentBurst({{Probe, "10.1.0.1"}});   // lower: this one stops
    poll = Forwarder.Poll();
    ASSERT_TRUE(poll.Fatal);
    EXPECT_NE(poll.Fatal->find("10.1.0.1"), std::string::npos);
    EXPECT_FALSE(Forwarder.Poll().Fatal);   // said once
}

class NewBridgeTest : public ForwarderTest
{
};

TEST_F(NewBridgeTest, ListensBeforeItForwardsAndGivesUpOnAProbeHeardBack)
{
    Forwarder.BrokerLost();
    TFakeEndpoint endpoint;
    TFakeBroker broker;
    TForwarder fresh(Settings(), endpoint, broker, Tick);
    fresh.Connected();
    fresh.OnBrokerMessage("corvella/bridges/other7", "CVB1 A west 10.1.0.9/24", true);
    fresh.OnBrokerMessage("corvella/bridges/self01", "CVB1 A east 10.1.0.2/24", false);
    fresh.Joined();
    ASSERT_EQ(broker.Published.size(), 1u);
    const std::string probe = broker.Published[0].Envelope.Datagram;
    EXPECT_EQ(broker.Published[0].Envelope.Source, "0.0.0.0");
    // Meanwhile nothing crosses either way.
    fresh.OnSegmentBurst({{PackFrame("|S|EAST1"), "10.1.0.5"}});
    fresh.OnBrokerMessage("corvella/data/other7",
                          EncodeEnvelope({"other7", 0, "10.2.0.5", PackFrame("|S|WEST1")}), false);
    EXPECT_EQ(broker.Published.size(), 1u);
    EXPECT_TRUE(endpoint.Sent().empty());
    EXPECT_FALSE(fresh.Poll().Bridged);
    // The probe forged through the broker proves nothing; heard on the
    // segment, from the other bridge's address, it does.
    fresh.OnBrokerMessage("corvella/data/other7",
                          EncodeEnvelope({"other7", 1, "10.1.0.9", probe}), false);
    EXPECT_FALSE(fresh.Poll().Fatal);
    fresh.OnSegmentBurst({{probe, "10.1.0.9"}});
    const auto poll = fresh.Poll();
    ASSERT_TRUE(poll.Fatal);
    EXPECT_NE(poll.Fatal->find("other7 at 10.1.0.9, segment west"), std::string::npos) << *poll.Fatal;
}

TEST_F(NewBridgeTest, ProbesAgainNowAndThen)
{
    Tick.Advance(kProbeEveryMs);
    Forwarder.Poll();
    ASSERT_EQ(Broker.Published.size(), 1u);
    EXPECT_NE(Broker.Published[0].Envelope.Datagram, Probe);
    // Rejoining after a lost broker forwards at once.
    Forwarder.BrokerLost();
    Join(false);
    EXPECT_TRUE(Forwarder.Poll().Bridged);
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
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Bytes, PackFrame("|C|RESTORE|||"));
}

TEST_F(ForwarderTest, CommandsFromOtherSegmentsStayOutByDefault)
{
    FromBroker("|C|RESTORE|||", "10.2.0.5", 0);
    EXPECT_TRUE(Sent().empty());
}

} // namespace

namespace {

TEST_F(ForwarderTest, RemoteHostsLeaveAtOnceWhenTheirBridgeOrTheBrokerGoes)
{
    Announce("other8", {"north", "10.3.0.2", 24});
    FromBroker("|S|WEST1", "10.2.0.5", 0);
    FromBroker("|S|WEST2", "10.2.0.6", 1);
    FromBroker("|X|WEST2", "10.2.0.6", 2);          // left by itself
    FromBroker("|S|NORTH1", "10.3.0.5", 0, "other8");
    Tick.Advance(4000);
    FromBroker("|S|NORTH1", "10.3.0.5", 1, "other8");   // WEST1 has aged out by now
    FromBroker("|S|WEST3", "10.2.0.7", 3);
    ClearSent();
    Forwarder.OnBrokerMessage("corvella/bridges/other7", "", false);
    EXPECT_EQ(Broadcast(), std::vector<std::string>{std::string(kMagicWord) + "|X|WEST3"});
    ClearSent();
    Forwarder.BrokerLost();
    EXPECT_EQ(Broadcast(), std::vector<std::string>{std::string(kMagicWord) + "|X|NORTH1"});
    ClearSent();
    Forwarder.BrokerLost();
    EXPECT_TRUE(Sent().empty());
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
    std::thread broker([&] {
        for (int i = 0; i < kEach; ++i)
            FromBroker("|S|WEST" + std::to_string(i % 7), "10.2.0." + std::to_string(5 + i % 50),
                       static_cast<std::uint64_t>(i));
    });
    for (int i = 0; i < 200; ++i) {
        Announce("other9", {"north", "10.3.0.2", 24});
        Forwarder.OnBrokerMessage("corvella/bridges/other9", "", false);
        Forwarder.TakeRateReport();
        Forwarder.Poll();
    }
    segment.join();
    broker.join();
    EXPECT_EQ(Broker.Published.size(), static_cast<std::size_t>(kEach));
    EXPECT_GE(Sent().size(), static_cast<std::size_t>(kEach));
}

} // namespace
