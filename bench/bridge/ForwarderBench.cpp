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
        ++sequence;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BrokerFrameOfANewRemoteHostEachTime);

} // namespace
