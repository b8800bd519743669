/*
 * Checks the text formats that bridges exchange: the envelope around one datagram and the
 * announcement of a segment. Round trips show that encoding and decoding agree, while malformed
 * payloads must decode to nothing. The last test runs pairs of segments through the conflict rule.
 */
#include "bridge/Envelope.h"

#include <gtest/gtest.h>

using namespace corvella::bridge;

TEST(Envelope, CarriesAnyDatagramByteForByte)
{
    // The length is passed because the leading zero byte would otherwise end the string; the
    // newline inside must not be mistaken for the one that ends the header.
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
    // Apart from the empty one, the payloads are near misses, such as a sequence of 01 or an octet
    // of 256.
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

TEST(SegmentConflict, SameNameOrSameNetworkIsOneSegment)
{
    const TBridgeInfo mine{"east", "10.3.0.2", 24};
    const struct
    {
        TBridgeInfo Other;
        bool Conflict;
    } cases[] = {
        {{"east", "10.9.0.2", 24}, true},    // the same name elsewhere
        {{"east2", "10.3.0.77", 24}, true},  // another name, the same network
        {{"east2", "10.3.1.77", 16}, true},  // its wider network holds mine
        {{"west", "10.4.0.2", 24}, false},
        {{"west", "10.3.1.2", 24}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SegmentConflict(mine, c.Other).has_value(), c.Conflict) << c.Other.Address;
}
