#pragma once

#include "bridge/Envelope.h"
#include "bridge/Forwarder.h"
#include "bridge/Options.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace corvella::bridge {

// The bridge's one connection to the broker, on a thread of its own that
// connects, joins the other bridges and reconnects with a growing delay
// (up to 30 s) for as long as it runs. Says each change of state once on
// standard error.
//
// Joining: it subscribes to the bridges' announcements and the segments'
// datagrams, then announces itself (retained; its last will clears it).
// The broker hands out what was retained before it relays the
// announcement back, so every bridge that was there first has been heard
// by then; the forwarder then decides when the segment is bridged, and
// whether a second bridge on this segment (proven on the segment, never
// by what the broker says) makes it give up.
class TMqttLink final : public IBrokerPublisher
{
public:
    // Called once, on the link's thread, when the bridge cannot go on
    // (login or certificate refused, a second bridge on the segment).
    using TFatalFn = std::function<void(TExitStatus status, const std::string &message)>;

    TMqttLink(const TBridgeOptions &options, std::string password, std::string bridgeId,
              TBridgeInfo self, TFatalFn onFatal);
    ~TMqttLink() override;   // stops
    TMqttLink(const TMqttLink &) = delete;
    TMqttLink &operator=(const TMqttLink &) = delete;

    // The datagrams from the broker go there; before Start.
    void SetForwarder(TForwarder *forwarder) { m_forwarder = forwarder; }
    // Sets the client up and starts its thread; false with why when the
    // client cannot be set up (the TLS files, for example).
    bool Start(std::string &error);
    // Leaves the broker, clearing this bridge's announcement, and joins
    // the thread; idempotent.
    void Stop();

    bool Publish(const std::string &payload, int qos) override;   // any thread

private:
    enum class TState { Starting, Up, Down };

    void Run();
    void Wait(double seconds);
    void ChangeState(TState state, const std::string &reason);
    void Fatal(TExitStatus status, const std::string &message);
    void OnConnect(int reasonCode);
    friend struct TCallbacks;
    void OnMessage(const mosquitto_message &message);
    void Leave();
    void Announce();
    bool Reachable(std::string &why) const;
    std::string TlsFailure() const;


    const TBridgeOptions m_options;
    const std::string m_password;
    const std::string m_bridgeId;
    const TBridgeInfo m_self;
    const TFatalFn m_onFatal;
    const TTopics m_topics;
    TForwarder *m_forwarder = nullptr;

    mosquitto *m_client = nullptr;
    std::thread m_thread;
    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
    bool m_stop = false;
    std::atomic<bool> m_joined{false};
    // Link thread only.
    TState m_state = TState::Starting;
    bool m_connackSeen = false;
    bool m_fatal = false;
};

} // namespace corvella::bridge
