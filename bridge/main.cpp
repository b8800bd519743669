// corvella-bridge: joins this segment's chat to the other segments'
// through an MQTT broker. See man corvella-bridge(1) and docs/bridge.md.
#include "bridge/Forwarder.h"
#include "bridge/LanAddress.h"
#include "bridge/MqttLink.h"
#include "bridge/Options.h"
#include "platform/PlatformError.h"
#include "platform/SocketUdpEndpoint.h"
#include "platform/StopSignals.h"
#include "platform/TickSource.h"
#include "wire/Frame.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace corvella;
using namespace corvella::bridge;

namespace {

// Hands the status back for main to return rather than ending the process here, so main's locals
// are still destroyed. An empty message prints nothing.
int Exit(TExitStatus status, const std::string &message)
{
    if (!message.empty())
        std::cerr << "corvella-bridge: " << message << std::endl;
    return static_cast<int>(status);
}

// The word of this bridge's topics and its client id: its login, so
// that it is the same at every start and the broker's pattern ACL lets
// it write there alone. A client certificate's login is its common name.
std::optional<std::string> BridgeId(const TBridgeOptions &options, std::string &error)
{
    std::string id = options.User;
    if (id.empty() && !options.CertFile.empty()) {
        const auto name = CertificateName(options.CertFile, error);
        if (!name)
            return std::nullopt;
        id = *name;
    }
    if (id.empty())
        id = options.Segment;
    if (!ValidTopicWord(id)) {
        error = "the login '" + id + "' cannot name this bridge's topics (letters, digits, '.', "
                "'_' and '-', at most 64)";
        return std::nullopt;
    }
    return id;
}

std::uint64_t RandomSeed()
{
    std::random_device random;
    return (std::uint64_t(random()) << 32) ^ random();
}

} // namespace

int main(int argc, char **argv)
{
    const TOptionsResult parsed = ParseBridgeOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.Error.empty())
        return Exit(parsed.Status, parsed.Error + " (corvella-bridge --help tells more)");
    const TBridgeOptions &options = parsed.Options;
    if (options.Help) {
        std::cout << BridgeUsageText();
        return 0;
    }
    if (options.Version) {
        std::cout << "corvella-bridge " << CORVELLA_VERSION_MAJOR << "." << CORVELLA_VERSION_MINOR
                  << "." << CORVELLA_VERSION_PATCH << "\n";
        return 0;
    }
    for (const std::string &warning : parsed.Warnings)
        std::cerr << "corvella-bridge: warning: " << warning << std::endl;
    std::string password;
    std::string error;
    std::string warning;
    if (!options.PasswordFile.empty() &&
        !ReadPasswordFile(options.PasswordFile, password, error, warning))
        return Exit(TExitStatus::FileUnreadable, error);
    if (!warning.empty())
        std::cerr << "corvella-bridge: warning: " << warning << std::endl;

    // This thread waits for a stop signal or the link's word that it
    // cannot go on, whichever comes first.
    std::mutex stopMutex;
    std::condition_variable stopped;
    bool stop = false;
    bool fatal = false;
    const TStopSignals stopSignals([&] {
        const std::lock_guard lock(stopMutex);
        stop = true;
        stopped.notify_all();
    });
    // A broker connection that fails while the library writes to it says
    // so in the write's result, not by ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    const auto bridgeId = BridgeId(options, error);
    if (!bridgeId)
        return Exit(options.CertFile.empty() ? TExitStatus::Usage : TExitStatus::FileUnreadable,
                    error);
    std::string interfaceName;
    auto self = SegmentAddress(interfaceName, error);
    if (!self)
        return Exit(TExitStatus::NoSocket, "no address to broadcast from: " + error);
    self->Segment = options.Segment;

    TExitStatus fatalStatus = TExitStatus::Stopped;
    std::string fatalMessage;
    TMqttLink link(options, password, *bridgeId, *self, [&](TExitStatus status, const std::string &message) {
        const std::lock_guard lock(stopMutex);
        if (stop)
            return;
        stop = fatal = true;
        fatalStatus = status;
        fatalMessage = message;
        stopped.notify_all();
    });
    // The segment's interface alone: a datagram sent to this host from
    // elsewhere (the broker's side, another link) is not the segment's.
    TSocketUdpEndpoint endpoint(kChatPort, kBufferSize, interfaceName);
    TSystemTick tick;
    TForwarderSettings settings;
    settings.BridgeId = *bridgeId;
    settings.Self = *self;
    settings.RatePerSecond = options.Rate;
    settings.ForwardCommands = options.ForwardCommands;
    settings.TopicRoot = options.Topic;
    settings.Seed = RandomSeed();
    TForwarder forwarder(settings, endpoint, link, tick);
    link.SetForwarder(&forwarder);
    // Not paced: the broker pays more for the clumps of publishes that a
    // paced listener would make than the bridge saves.
    endpoint.SetReadHandler([&](const std::vector<TDatagram> &burst) { forwarder.OnSegmentBurst(burst); });
    // What this bridge broadcasts comes back to its socket; it would only
    // be dropped there, after waking the listener for each datagram.
    endpoint.IgnoreFrom(self->Address);
    try {
        endpoint.Activate();
    } catch (const EPlatformError &e) {
        return Exit(TExitStatus::NoSocket, std::string("Cannot open socket: ") + e.what());
    }
    std::string brokers;
    for (const TBrokerAddress &broker : options.Brokers)
        brokers += (brokers.empty() ? "" : ", then ") + BrokerName(broker);
    std::cerr << "corvella-bridge: segment " << options.Segment << " at " << self->Address << "/"
              << self->PrefixLength << " on " << interfaceName << ", bridge " << *bridgeId
              << ", broker " << brokers << std::endl;
    if (!link.Start(error)) {
        endpoint.Deactivate();
        return Exit(TExitStatus::TlsFailed, error);
    }

    {
        std::unique_lock lock(stopMutex);
        stopped.wait(lock, [&] { return stop; });
    }
    link.Stop();
    endpoint.Deactivate();
    const std::lock_guard lock(stopMutex);
    if (fatal)
        return Exit(fatalStatus, fatalMessage);
    return 0;
}
