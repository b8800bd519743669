// The forwarder's cost per datagram where tables were once scanned: with
// 100 000 announcements retained on the broker (each LAN datagram cost
// 684 us), and with a new source or remote host every datagram once the
// tables are full (0.40 -> 116 us per frame).

#include "bridge/Forwarder.h"
#include "platform/TickSource.h"
#include "wire/Frame.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace corvella;
using namespace corvella::bridge;

class TNullEndpoint final : public IUdpEndpoint
{
public:
    void SetReadHandler(TReadHandler) override {}
    void Activate() override {}
    void Deactivate() override {}
    void Broadcast(const std::string &, std::uint16_t) override {}
    std::string LocalHostName() const override { return "BENCH"; }
    int BufferSize() const override { return 1024; }
    std::uint16_t DefaultPort() const override { return kChatPort; }
};

class TNullBroker final : public IBrokerPublisher
{
public:
    bool Publish(const std::string &, int) override { return true; }
};

class TStepTick final : public ITickSource
{
public:
    std::uint32_t Now() const override { return Ticks; }
    std::uint32_t Ticks = 1;
};

struct TBridge
{
    explicit TBridge(std::uint32_t rate)
    {
        TForwarderSettings settings;
        settings.BridgeId = "bench";
        settings.Self = {"east", "10.1.0.2", 16};
        settings.RatePerSecond = rate;
        Forwarder = std::make_unique<TForwarder>(settings, Endpoint, Broker, Tick);
        Forwarder->Connected();
        Forwarder->OnBrokerMessage("corvella/bridges/other", "CVB1 A west 10.9.0.2/24", true);
        Forwarder->OnBrokerMessage("corvella/bridges/bench", "CVB1 A east 10.1.0.2/16", false);
        Forwarder->Joined();
        Tick.Ticks += kProbeMs;
        Forwarder->Poll();
    }
    TNullEndpoint Endpoint;
    TNullBroker Broker;
    TStepTick Tick;
    std::unique_ptr<TForwarder> Forwarder;
};

std::string Source(std::uint32_t i)
{
    return "10.1." + std::to_string((i / 250) % 250) + "." + std::to_string(1 + i % 250);
}

void LanDatagramAfter100000Announcements(benchmark::State &state)
{
    TBridge bridge(1000000);
    for (int i = 0; i < 100000; ++i)
        bridge.Forwarder->OnBrokerMessage("corvella/bridges/b" + std::to_string(i),
                                          "CVB1 A s" + std::to_string(i) + " 10.5." +
                                              std::to_string(i % 250) + ".2/24",
                                          true);
    const std::vector<TDatagram> burst{{PackFrame("|S|ALPHA"), "10.1.0.5"}};
    for (auto _ : state) {
        ++bridge.Tick.Ticks;
        bridge.Forwarder->OnSegmentBurst(burst);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LanDatagramAfter100000Announcements);

void LanDatagramFromANewSourceEachTime(benchmark::State &state)
{
    TBridge bridge(1000000);
    std::vector<TDatagram> burst{{PackFrame("|S|ALPHA"), ""}};
    std::uint32_t i = 0;
    for (auto _ : state) {
        burst[0].PeerAddress = Source(i++ % 24096);
        bridge.Forwarder->OnSegmentBurst(burst);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LanDatagramFromANewSourceEachTime);

void BrokerFrameOfANewRemoteHostEachTime(benchmark::State &state)
{
    TBridge bridge(100000000);
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        const std::string name = "R" + std::to_string(sequence % 40000);
        bridge.Forwarder->OnBrokerMessage(
            "corvella/data/other",
            EncodeEnvelope({"other", sequence, "10.9.0." + std::to_string(10 + sequence % 200),
                            PackFrame("|S|" + name)}),
            false);
        if (++sequence % 256 == 0)
            bridge.Forwarder->SendGathered();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BrokerFrameOfANewRemoteHostEachTime);

// The steady state of a busy segment: what one datagram costs each way,
// from the segment's 250 hosts and from 2 250 hosts elsewhere, in bursts
// as the listener and the gathering deliver them.
void LanPresenceOf250Hosts(benchmark::State &state)
{
    TBridge bridge(1000000);
    std::vector<std::vector<TDatagram>> bursts;
    for (std::uint32_t i = 0; i < 250; i += 5) {
        std::vector<TDatagram> burst;
        for (std::uint32_t j = i; j < i + 5; ++j)
            burst.push_back({PackFrame("|S|HOST" + std::to_string(j)), Source(j)});
        bursts.push_back(std::move(burst));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        ++bridge.Tick.Ticks;
        bridge.Forwarder->OnSegmentBurst(bursts[next]);
        next = (next + 1) % bursts.size();
    }
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(LanPresenceOf250Hosts);

void BrokerPresenceOf2250Hosts(benchmark::State &state)
{
    TBridge bridge(100000000);
    std::vector<std::string> names;
    for (int i = 0; i < 2250; ++i)
        names.push_back("R" + std::to_string(i));
    std::uint64_t sequence = 0;
    std::vector<std::string> payloads;
    for (int i = 0; i < 2250; ++i)
        payloads.push_back(PackFrame("|S|" + names[static_cast<std::size_t>(i)]));
    for (auto _ : state) {
        const std::size_t i = sequence % 2250;
        const std::string envelope =
            EncodeEnvelope({"other", sequence, "10.9.0." + std::to_string(10 + i % 200), payloads[i]});
        bridge.Forwarder->OnBrokerMessage("corvella/data/other", envelope, false);
        if (++sequence % 225 == 0) {
            bridge.Tick.Ticks += kGatherMs;
            bridge.Forwarder->Poll();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BrokerPresenceOf2250Hosts);

} // namespace
