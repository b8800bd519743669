/*
 * Checks the text format that bridges exchange through the broker. Envelopes and announcements are
 * encoded and decoded back to the same fields, then near-miss payloads are fed to the decoders,
 * which must return an empty result. The topic tests build a bridge's own two topics and parse
 * topic strings back into a kind and an id. The last test covers the prefix comparison that
 * decides whether an address belongs to a bridge's network.
 */
#include "bridge/Envelope.h"

#include <gtest/gtest.h>

using namespace corvella::bridge;

TEST(Envelope, CarriesAnyDatagramByteForByte)
{
    // The explicit length 6 keeps the leading NUL from ending the string. The newline inside
    // matters too: the header ends at the first newline, so a later one must stay part of the
    // datagram.
    const std::string bytes("\x00\x7c\n\xff|x", 6);
    const auto decoded = DecodeEnvelope(EncodeEnvelope({"ab-12", 42, "10.0.0.7", bytes}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->BridgeId, "ab-12");
    EXPECT_EQ(decoded->Sequence, 42u);
    EXPECT_EQ(decoded->Source, "10.0.0.7");
    EXPECT_EQ(decoded->Datagram, bytes);
}

TEST(Envelope, RefusesWhatNoBridgeSent)
{
    for (const char *payload : {"", "CVB1 D a 1 10.0.0.7", "CVB2 D a 1 10.0.0.7\nx",
                                "CVB1 A a 1 10.0.0.7\nx", "CVB1 D a 01 10.0.0.7\nx",
                                "CVB1 D a -1 10.0.0.7\nx", "CVB1 D a 1 10.0.0.256\nx",
                                "CVB1 D a/b 1 10.0.0.7\nx", "CVB1 D a  1 10.0.0.7\nx",
                                "CVB1 D a 1 10.0.0.7 extra\nx"})
        EXPECT_FALSE(DecodeEnvelope(payload)) << payload;
}

TEST(Announcement, RoundTripsAndRefusesGarbage)
{
    const auto info = DecodeAnnouncement(EncodeAnnouncement({"east", "10.3.0.2", 24}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Segment, "east");
    EXPECT_EQ(info->Address, "10.3.0.2");
    EXPECT_EQ(info->PrefixLength, 24);
    for (const char *payload : {"", "CVB1 A east 10.3.0.2", "CVB1 A east 10.3.0.2/33",
                                "CVB1 A e#st 10.3.0.2/24", "CVB1 D east 10.3.0.2/24"})
        EXPECT_FALSE(DecodeAnnouncement(payload)) << payload;
}

// 4294967304 is 2^32 + 8, so a parser that wrapped at 32 bits would read it as the acceptable /8.
TEST(Announcement, TakesAnUnsignedPrefixOfAtLeastEight)
{
    // A sign was taken (undefined behaviour in the mask); a /0 network
    // held every address.
    for (const char *payload : {"CVB1 A east 10.3.0.2/+24", "CVB1 A east 10.3.0.2/-0",
                                "CVB1 A east 10.3.0.2/ 24", "CVB1 A east 10.3.0.2/024",
                                "CVB1 A nowhere 192.0.2.1/0", "CVB1 A east 10.3.0.2/7",
                                "CVB1 A east 10.3.0.2/4294967304"})
        EXPECT_FALSE(DecodeAnnouncement(payload)) << payload;
    for (const char *payload : {"CVB1 A east 10.3.0.2/8", "CVB1 A east 10.3.0.2/32"})
        EXPECT_TRUE(DecodeAnnouncement(payload)) << payload;
}

TEST(Envelope, RefusesOversizedPayloadsBeforeReadingThem)
{
    const std::string header = "CVB1 D ab 1 10.0.0.7\n";
    // The limit counts header and datagram together and is inclusive: the 21-byte header plus
    // kMaxEnvelope - 21 bytes passes, one more byte fails.
    EXPECT_TRUE(DecodeEnvelope(header + std::string(kMaxEnvelope - header.size(), 'x')));
    EXPECT_FALSE(DecodeEnvelope(header + std::string(kMaxEnvelope - header.size() + 1, 'x')));
    const std::string announcement = "CVB1 A east 10.3.0.2/24";
    EXPECT_FALSE(DecodeAnnouncement(announcement + std::string(200, ' ')));
    // 128 MiB of words took a bridge from 9 MB to 1.35 GB.
    EXPECT_FALSE(DecodeAnnouncement(std::string(1 << 20, 'a') + " " + std::string(1 << 20, 'b')));
}

TEST(Topics, NameEachBridgesOwnWordAndNothingElse)
{
    const TTopics topics{"corvella", "bridge-west"};
    EXPECT_EQ(topics.Announcement(), "corvella/bridges/bridge-west");
    EXPECT_EQ(topics.Data(), "corvella/data/bridge-west");
    const struct
    {
        const char *Topic;
        TTopicKind Kind;
        const char *Id;
    } cases[] = {
        {"corvella/bridges/bridge-west", TTopicKind::Announcement, "bridge-west"},
        {"corvella/data/b.1_x", TTopicKind::Data, "b.1_x"},
        {"corvella/data/", TTopicKind::Other, ""},
        {"corvella/data/a/b", TTopicKind::Other, ""},
        {"corvella/data/a b", TTopicKind::Other, ""},
        {"corvella/bridges/+", TTopicKind::Other, ""},
        {"corvellax/data/a", TTopicKind::Other, ""},
        {"other/data/a", TTopicKind::Other, ""},
        {"corvella/news/a", TTopicKind::Other, ""},
    };
    // A refused topic must give both kind Other and an empty id. "corvellax/data/a" shows that the
    // prefix has to match as a whole word.
    for (const auto &c : cases) {
        const TTopicName name = ParseTopic("corvella", c.Topic);
        EXPECT_EQ(name.Kind, c.Kind) << c.Topic;
        EXPECT_EQ(name.Id, c.Id) << c.Topic;
    }
    EXPECT_EQ(ParseTopic("corvella", "corvella/data/" + std::string(65, 'a')).Kind, TTopicKind::Other);
}

TEST(InNetwork, ComparesThePrefix)
{
    const TBridgeInfo mine{"east", "10.3.0.2", 24};
    EXPECT_TRUE(InNetwork(mine, *ParseIpv4("10.3.0.255")));
    EXPECT_FALSE(InNetwork(mine, *ParseIpv4("10.3.1.1")));
    EXPECT_TRUE(InNetwork({"x", "10.3.0.2", 8}, *ParseIpv4("10.200.1.1")));
}
