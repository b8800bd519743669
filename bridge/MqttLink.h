#pragma once

#include "bridge/BrokerPlan.h"
#include "bridge/Envelope.h"
#include "bridge/Forwarder.h"
#include "bridge/Options.h"
#include "platform/TickSource.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace corvella::bridge {

// The bridge's connection to the broker, on a thread of its own that
// connects, joins the other bridges and reconnects for as long as it
// runs, trying the brokers given in turn (TBrokerPlan). Says each change
// of state once on standard error.
//
// Each try is the library's asynchronous connect with a deadline of our
// own, so that neither a broker that does not answer nor a refused one
// holds it; no separate probe, which would leave a failed connection in
// the broker's log at every try. While on another broker than the first,
// a second client tries the first; when it gets in, it subscribes and
// announces, and then the other leaves without its will, so that the
// other segments see no one leave.
//
// The broker's refusals are said and end the bridge: a login (CONNACK),
// a subscription (SUBACK) or a publication (PUBACK) not allowed, each
// naming what was refused, and a client certificate refused in the TLS
// handshake.
//
// Joining: it subscribes to the bridges' announcements and the segments'
// datagrams, then announces itself (retained; its last will clears it).
// The broker hands out what was retained before it relays the
// announcement back, so every bridge that was there first has been heard
// by then: if one of them serves this segment, the link gives up.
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
    void Wait(std::uint32_t milliseconds);
    void ChangeState(TState state, const std::string &reason);
    void Fatal(TExitStatus status, const std::string &message);
    mosquitto *NewClient(std::string &error);
    bool Connect(mosquitto *client, std::size_t broker, std::string &why);
    void TryFailed(const std::string &why);
    void TryFirstBeside();
    void SwitchToFirst();
    void DropSpare();
    enum class TJoinKind { Connected, Switched };
    void Join(mosquitto *client, TJoinKind kind = TJoinKind::Connected);
    void Announce(mosquitto *client);
    void OnConnect(mosquitto *client, int reasonCode);
    void OnSubscribe(mosquitto *client, int mid, int count, const int *granted);
    void OnPublish(mosquitto *client, int mid, int reasonCode);
    void OnDisconnect(mosquitto *client, int reasonCode);
    void OnLog(mosquitto *client, int level, const char *text);
    friend struct TCallbacks;
    void OnMessage(const mosquitto_message &message);
    void Leave();
    std::string Broker(std::size_t index) const;
    std::string TlsFailure(bool clientRefused) const;
    bool BrokerClosedHandshake() const;


    const TBridgeOptions m_options;
    const std::string m_password;
    const std::string m_bridgeId;
    const TBridgeInfo m_self;
    const TFatalFn m_onFatal;
    const TTopics m_topics;
    TForwarder *m_forwarder = nullptr;

    // The client on the broker that is used; Publish takes it under the
    // lock, which a switch of broker holds.
    std::mutex m_clientMutex;
    mosquitto *m_client = nullptr;
    std::thread m_thread;
    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
    bool m_stop = false;
    std::atomic<bool> m_joined{false};
    // Link thread only.
    TState m_state = TState::Starting;
    TSystemTick m_tick;
    TBrokerPlan m_plan;
    bool m_open = false;              // m_client tries or holds a connection
    std::uint32_t m_tryUntil = 0;     // the try of m_client, if not joined by then, failed
    std::uint32_t m_nextTry = 0;
    // The longest the loop waits for the broker before it polls the forwarder.
    static constexpr std::uint32_t kPollEveryMs = 200;
    std::uint32_t m_pollInMs = kPollEveryMs;
    std::map<std::size_t, bool> m_saidDown;   // brokers said unreachable in this outage
    mosquitto *m_spare = nullptr;     // trying the first broker beside m_client
    std::uint32_t m_spareUntil = 0;
    bool m_connackSeen = false;
    std::string m_tlsError;           // the library's last TLS error of this try
    std::string m_brokerSaid;         // the reason in the broker's DISCONNECT
    bool m_fatal = false;
    std::map<int, std::string> m_pending;   // subscription and announcement ids to their topics
};

} // namespace corvella::bridge
