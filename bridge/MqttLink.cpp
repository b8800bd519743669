#include "bridge/MqttLink.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/socket.h>

namespace corvella::bridge {

namespace {

const char *const kClosedInHandshake = "it closed the connection in the TLS handshake";

// An envelope (at most 1 152 bytes), its topic and the packet's own
// header and properties, with room to spare.
constexpr std::uint32_t kMaxPacketBytes = 4096;
constexpr int kKeepAliveSeconds = 10;
constexpr int kInflight = 1000;
// From the connect to the echo of the announcement: a broker that has not
// let the bridge in by then is taken for one that does not answer.
constexpr std::uint32_t kTryMs = 4000;
constexpr auto kReportEvery = std::chrono::seconds(10);

void Say(const std::string &text)
{
    std::cerr << "corvella-bridge: " << text << std::endl;
}

std::string Why(int rc, int error)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return std::strerror(error);
    case MOSQ_ERR_KEEPALIVE:
        return "the broker stopped answering: no reply to the keepalive ping";
    case MOSQ_ERR_CONN_LOST:
        return "the connection was closed";
    case MOSQ_ERR_EAI:
        return "the broker's name cannot be looked up";
    default:
        return std::string(mosquitto_strerror(rc)) + " (" + std::to_string(rc) + ")";
    }
}

std::string Why(int rc)
{
    return Why(rc, errno);
}

// The error of a connect in progress on the library's socket: its
// asynchronous connect does not notice a refused one by itself. Whatever
// the broker sent before it hung up (a TLS alert that refuses our
// certificate) is left to the library to read and say.
int PendingError(mosquitto *client)
{
    const int fd = mosquitto_socket(client);
    if (fd < 0)
        return 0;
    pollfd state{fd, POLLOUT, 0};
    if (::poll(&state, 1, 0) <= 0 || (state.revents & (POLLERR | POLLHUP)) == 0)
        return 0;
    char first = 0;
    const ssize_t got = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR)))
        return 0;
    return got < 0 ? errno : ECONNREFUSED;
}

std::string Reason(int reasonCode)
{
    return std::string(mosquitto_reason_string(reasonCode)) + ", reason code " +
           std::to_string(reasonCode);
}

class TLibrary
{
public:
    TLibrary() { mosquitto_lib_init(); }
    ~TLibrary() { mosquitto_lib_cleanup(); }
};

} // namespace

// libmosquitto's callbacks, on the link's thread (inside mosquitto_loop).
struct TCallbacks
{
    static void Connect(mosquitto *client, void *self, int rc, int, const mosquitto_property *)
    {
        static_cast<TMqttLink *>(self)->OnConnect(client, rc);
    }
    static void Subscribe(mosquitto *client, void *self, int mid, int count, const int *granted,
                          const mosquitto_property *)
    {
        static_cast<TMqttLink *>(self)->OnSubscribe(client, mid, count, granted);
    }
    static void Publish(mosquitto *client, void *self, int mid, int reasonCode, const mosquitto_property *)
    {
        static_cast<TMqttLink *>(self)->OnPublish(client, mid, reasonCode);
    }
    static void Message(mosquitto *, void *self, const mosquitto_message *message,
                        const mosquitto_property *)
    {
        static_cast<TMqttLink *>(self)->OnMessage(*message);
    }
    static void Disconnect(mosquitto *client, void *self, int reasonCode, const mosquitto_property *)
    {
        static_cast<TMqttLink *>(self)->OnDisconnect(client, reasonCode);
    }
    static void Log(mosquitto *client, void *self, int level, const char *text)
    {
        static_cast<TMqttLink *>(self)->OnLog(client, level, text);
    }
};

TMqttLink::TMqttLink(const TBridgeOptions &options, std::string password, std::string bridgeId,
                     TBridgeInfo self, TFatalFn onFatal)
    : m_options(options), m_password(std::move(password)), m_bridgeId(std::move(bridgeId)),
      m_self(std::move(self)), m_onFatal(std::move(onFatal)),
      m_topics{options.Topic, m_bridgeId},
      m_plan(options.Brokers.size(), m_tick.Now())
{
}

TMqttLink::~TMqttLink()
{
    Stop();
    DropSpare();
    if (m_client != nullptr)
        mosquitto_destroy(m_client);
}

mosquitto *TMqttLink::NewClient(std::string &error)
{
    static TLibrary library;
    // The login as the client id: with the broker's use_username_as_clientid,
    // no other login can take this bridge's session over.
    mosquitto *client = mosquitto_new(m_bridgeId.c_str(), true, this);
    if (client == nullptr) {
        error = std::string("cannot create the MQTT client: ") + std::strerror(errno);
        return nullptr;
    }
    auto fail = [&](const std::string &why) {
        error = why;
        mosquitto_destroy(client);
        return nullptr;
    };
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A line goes out as soon as it is heard; and with a far broker, 20
    // unacknowledged messages (the library's default) would cap a bridge
    // at 20 per round trip.
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(client, MOSQ_OPT_SEND_MAXIMUM, kInflight);
    mosquitto_int_option(client, MOSQ_OPT_RECEIVE_MAXIMUM, kInflight);
    // The largest packet this bridge takes, so that the broker drops a
    // larger message for it instead of sending it. libmosquitto sends the
    // CONNECT properties kept from its last mosquitto_connect_bind_v5 at
    // every connect, the asynchronous one too, and has no other way to set
    // them: a call whose keepalive it refuses, before any connecting,
    // leaves them kept (the 128 MiB test on the virtual LAN checks it).
    mosquitto_property *properties = nullptr;
    mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxPacketBytes);
    mosquitto_connect_bind_v5(client, "localhost", 1, 1, nullptr, properties);
    mosquitto_property_free_all(&properties);
    // Published from the segment's listener while this thread loops.
    mosquitto_threaded_set(client, true);
    mosquitto_connect_v5_callback_set(client, &TCallbacks::Connect);
    mosquitto_subscribe_v5_callback_set(client, &TCallbacks::Subscribe);
    mosquitto_publish_v5_callback_set(client, &TCallbacks::Publish);
    mosquitto_message_v5_callback_set(client, &TCallbacks::Message);
    mosquitto_disconnect_v5_callback_set(client, &TCallbacks::Disconnect);
    mosquitto_log_callback_set(client, &TCallbacks::Log);
    if (!m_options.User.empty()) {
        const int rc = mosquitto_username_pw_set(
            client, m_options.User.c_str(), m_password.empty() ? nullptr : m_password.c_str());
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("cannot set the user name: " + Why(rc));
    }
    if (m_options.Tls) {
        const char *cafile = m_options.CaFile.empty() ? nullptr : m_options.CaFile.c_str();
        const char *capath = cafile != nullptr ? nullptr : m_options.CaPath.c_str();
        const char *cert = m_options.CertFile.empty() ? nullptr : m_options.CertFile.c_str();
        const char *key = m_options.KeyFile.empty() ? nullptr : m_options.KeyFile.c_str();
        int rc = mosquitto_tls_set(client, cafile, capath, cert, key, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(client, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("cannot set TLS up with these files: " + Why(rc));
    }
    const int rc = mosquitto_will_set_v5(client, m_topics.Announcement().c_str(), 0, nullptr, 1, true, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        return fail("cannot set the last will: " + Why(rc));
    return client;
}

bool TMqttLink::Start(std::string &error)
{
    m_client = NewClient(error);
    if (m_client == nullptr)
        return false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void TMqttLink::Stop()
{
    {
        const std::lock_guard lock(m_stopMutex);
        m_stop = true;
    }
    m_stopSignal.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool TMqttLink::Publish(const std::string &payload, int qos)
{
    if (!m_joined)
        return false;
    const std::lock_guard lock(m_clientMutex);
    return mosquitto_publish_v5(m_client, nullptr, m_topics.Data().c_str(), static_cast<int>(payload.size()),
                                payload.data(), qos, false, nullptr) == MOSQ_ERR_SUCCESS;
}

void TMqttLink::Wait(std::uint32_t milliseconds)
{
    std::unique_lock lock(m_stopMutex);
    m_stopSignal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stop; });
}

std::string TMqttLink::Broker(std::size_t index) const
{
    return BrokerName(m_options.Brokers[index]);
}

void TMqttLink::ChangeState(TState state, const std::string &reason)
{
    const std::string broker = Broker(m_plan.Current());
    if (state == TState::Down) {
        // Each broker once in an outage; the first try of each round says
        // why that broker failed.
        if (m_state == TState::Down && m_saidDown[m_plan.Current()])
            return;
        m_saidDown[m_plan.Current()] = true;
    }
    if (state == m_state && state != TState::Down)
        return;
    if (m_state == TState::Up && m_forwarder != nullptr)
        m_forwarder->BrokerLost();
    const std::string again = m_options.Brokers.size() > 1 ? "; trying the brokers in turn"
                                                           : "; trying again";
    if (state == TState::Up) {
        m_saidDown.clear();
        m_plan.Joined(m_tick.Now());
        Say("connected to " + broker + "; segment " + m_self.Segment + " (" + m_self.Address +
            ") is bridged");
    } else if (m_state == TState::Up) {
        Say("lost the broker " + broker + " (" + reason + ")" + again);
    } else {
        Say("cannot reach the broker " + broker + " (" + reason + ")" + again);
    }
    m_state = state;
}

void TMqttLink::Fatal(TExitStatus status, const std::string &message)
{
    if (m_fatal)
        return;
    m_fatal = true;
    m_joined = false;
    m_onFatal(status, message);
}

bool TMqttLink::Connect(mosquitto *client, std::size_t broker, std::string &why)
{
    m_tlsError.clear();
    const TBrokerAddress &address = m_options.Brokers[broker];
    const int rc = mosquitto_connect_bind_async(client, address.Host.c_str(), address.Port,
                                                kKeepAliveSeconds, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        return true;
    why = rc == MOSQ_ERR_TLS && BrokerClosedHandshake() ? kClosedInHandshake : Why(rc);
    return false;
}

// OpenSSL's unexpected eof: the broker ended the connection while the
// handshake waited (killed with it in its queue, say), which no
// certificate explains: the broker is only away.
bool TMqttLink::BrokerClosedHandshake() const
{
    return m_tlsError.find("unexpected eof") != std::string::npos;
}

void TMqttLink::TryFailed(const std::string &why)
{
    m_joined = false;
    m_open = false;
    ChangeState(TState::Down, why);
    m_nextTry = m_tick.Now() + m_plan.Failed(m_tick.Now());
}

void TMqttLink::Run()
{
    auto nextReport = std::chrono::steady_clock::now() + kReportEvery;
    for (;;) {
        {
            const std::lock_guard lock(m_stopMutex);
            if (m_stop)
                break;
        }
        if (m_fatal) {
            Wait(30'000);
            continue;
        }
        const std::uint32_t now = m_tick.Now();
        if (!m_open) {
            const auto left = static_cast<std::int32_t>(m_nextTry - now);
            if (left > 0) {
                Wait(static_cast<std::uint32_t>(left));
                continue;
            }
            m_connackSeen = false;
            std::string why;
            if (!Connect(m_client, m_plan.Current(), why)) {
                TryFailed(why);
                continue;
            }
            m_open = true;
            m_tryUntil = now + kTryMs;
        }
        m_brokerSaid.clear();
        // Gathered presence sets the latest time of the next poll.
        const int rc = mosquitto_loop(
            m_client, static_cast<int>(std::min<std::uint32_t>(m_spare != nullptr ? 50 : 200, m_pollInMs)), 1);
        m_pollInMs = kPollEveryMs;
        if (m_fatal)
            continue;
        if (rc != MOSQ_ERR_SUCCESS) {
            const bool wasJoined = m_joined;
            m_joined = false;
            m_open = false;
            // The handshake runs in the loop: a TLS failure before the
            // broker's answer is the certificate's (the broker's, or ours
            // that the broker refused with an alert), and no retry mends
            // it; a broker that hung up mid-way is only away.
            const bool brokerClosed = BrokerClosedHandshake();
            if (!m_connackSeen && !brokerClosed &&
                (rc == MOSQ_ERR_TLS || m_tlsError.find("alert") != std::string::npos)) {
                Fatal(TExitStatus::TlsFailed, TlsFailure(rc != MOSQ_ERR_TLS));
                continue;
            }
            DropSpare();
            const std::string why =
                brokerClosed ? kClosedInHandshake : (m_brokerSaid.empty() ? Why(rc) : m_brokerSaid);
            if (wasJoined) {
                ChangeState(TState::Down, why);
                m_plan.Lost(m_tick.Now());
                m_nextTry = m_tick.Now();
            } else {
                TryFailed(why);
            }
            continue;
        }
        if (!m_connackSeen) {
            if (const int error = PendingError(m_client); error != 0) {
                TryFailed(std::strerror(error));
                continue;
            }
        }
        if (!m_joined && static_cast<std::int32_t>(m_tick.Now() - m_tryUntil) >= 0) {
            // The next connect closes this one.
            TryFailed(m_connackSeen ? "no answer to the subscriptions within 4 s"
                                    : "no answer within 4 s");
            continue;
        }
        if (m_joined && m_forwarder != nullptr) {
            const TForwarder::TPollResult poll = m_forwarder->Poll();
            if (poll.NextInMs)
                m_pollInMs = *poll.NextInMs;
            if (poll.Fatal) {
                Fatal(TExitStatus::SecondBridge, *poll.Fatal);
                continue;
            }
            if (poll.Bridged)
                ChangeState(TState::Up, "");
        }
        if (m_joined)
            TryFirstBeside();
        if (std::chrono::steady_clock::now() >= nextReport) {
            nextReport += kReportEvery;
            if (m_forwarder != nullptr) {
                std::string line;
                for (const std::string &part : m_forwarder->TakeRateReport())
                    line += (line.empty() ? "" : ", ") + part;
                if (!line.empty())
                    Say("held back over the rate bound of " + std::to_string(m_options.Rate) +
                        " datagrams a second in the last 10 s: " + line);
            }
        }
    }
    DropSpare();
    if (m_open)
        Leave();
}

// While on another broker than the first: a second client tries the
// first, and takes over once it got in.
void TMqttLink::TryFirstBeside()
{
    const std::uint32_t now = m_tick.Now();
    if (m_spare == nullptr) {
        if (!m_plan.FirstDue(now))
            return;
        std::string why;
        m_spare = NewClient(why);
        if (m_spare == nullptr || !Connect(m_spare, 0, why)) {
            DropSpare();
            m_plan.FirstTried(now, false);
            return;
        }
        m_spareUntil = now + kTryMs;
    }
    const int rc = mosquitto_loop(m_spare, 20, 1);
    if (m_spare == nullptr)   // taken over inside the loop
        return;
    if (rc != MOSQ_ERR_SUCCESS || PendingError(m_spare) != 0 ||
        static_cast<std::int32_t>(m_tick.Now() - m_spareUntil) >= 0) {
        DropSpare();
        m_plan.FirstTried(m_tick.Now(), false);
    }
}

// Left cleanly where it got in: its will would clear this bridge's
// announcement, which mosquitto's bridge carries to the broker in use.
void TMqttLink::DropSpare()
{
    if (m_spare == nullptr)
        return;
    if (mosquitto_disconnect_v5(m_spare, MQTT_RC_NORMAL_DISCONNECTION, nullptr) == MOSQ_ERR_SUCCESS)
        mosquitto_loop(m_spare, 10, 1);
    mosquitto_destroy(m_spare);
    m_spare = nullptr;
}

// The spare got into the first broker: it joins, and the client on the
// other broker leaves without its will. What both deliver meanwhile
// comes twice, and the forwarder drops the second copy by its number.
void TMqttLink::SwitchToFirst()
{
    mosquitto *old = nullptr;
    {
        const std::lock_guard lock(m_clientMutex);
        old = m_client;
        m_client = m_spare;
        m_spare = nullptr;
    }
    m_plan.FirstTried(m_tick.Now(), true);
    Join(m_client, TJoinKind::Switched);
    mosquitto_disconnect_v5(old, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    for (int i = 0; i < 5; ++i) {
        if (mosquitto_loop(old, 50, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
    mosquitto_destroy(old);
    Say("connected to " + Broker(0) + " again, the first broker; segment " + m_self.Segment +
        " is bridged through it");
}

std::string TMqttLink::TlsFailure(bool clientRefused) const
{
    const std::string broker = Broker(m_plan.Current());
    if (clientRefused && !m_options.CertFile.empty())
        return "the broker " + broker + " refused the client certificate " + m_options.CertFile +
               " in the TLS handshake (" + m_tlsError + ")";
    return "the TLS handshake with the broker " + broker +
           " failed (is its certificate signed by the CA given, and for that name?)" +
           (m_tlsError.empty() ? std::string() : " (" + m_tlsError + ")");
}

// The broker's own DISCONNECT says why better than the library's result
// (a protocol error, for a broker that shuts down).
void TMqttLink::OnDisconnect(mosquitto *client, int reasonCode)
{
    // Below 0x80: the library's own error, said by the loop's result.
    if (client == m_client && reasonCode >= 0x80 && reasonCode < 0x100)
        m_brokerSaid = "the broker disconnected: " + Reason(reasonCode);
}

void TMqttLink::OnLog(mosquitto *client, int level, const char *text)
{
    // The library says what OpenSSL refused only in its log.
    if (client == m_client && (level & MOSQ_LOG_ERR) != 0 && text != nullptr &&
        std::strncmp(text, "OpenSSL Error", 13) == 0 && m_tlsError.empty()) {
        const char *what = std::strrchr(text, ':');
        m_tlsError = Echo(what != nullptr ? what + 1 : text);
    }
}

// A clean leave that still clears the announcement: the broker sends the
// last will when asked to in the DISCONNECT.
void TMqttLink::Leave()
{
    m_joined = false;
    mosquitto_disconnect_v5(m_client, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
    for (int i = 0; i < 10; ++i) {
        if (mosquitto_loop(m_client, 100, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
}

void TMqttLink::OnConnect(mosquitto *client, int reasonCode)
{
    if (client == m_spare) {
        if (reasonCode == 0)
            SwitchToFirst();
        else
            m_spareUntil = m_tick.Now();   // dropped at the loop's return
        return;
    }
    m_connackSeen = true;
    if (reasonCode == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reasonCode == MQTT_RC_NOT_AUTHORIZED) {
        Fatal(TExitStatus::LoginRefused,
              "the broker " + Broker(m_plan.Current()) + " refused the login" +
                  (m_options.User.empty() ? std::string() : " as " + m_options.User) + ": " +
                  mosquitto_reason_string(reasonCode));
        mosquitto_disconnect(client);
        return;
    }
    if (reasonCode != 0) {
        ChangeState(TState::Down, mosquitto_reason_string(reasonCode));
        mosquitto_disconnect(client);
        return;
    }
    Join(client);
}

void TMqttLink::Join(mosquitto *client, TJoinKind kind)
{
    m_pending.clear();
    // The announcement table is rebuilt from what a new connection hands
    // out. A switch back to the first broker keeps it and stays bridged:
    // the brokers are joined and carry the same bridges, and waiting for
    // the echo there would drop every line heard meanwhile.
    if (m_forwarder != nullptr && kind == TJoinKind::Connected)
        m_forwarder->Connected();
    // Presence needs nothing better than at most once; the rest at least
    // once, the forwarder dropping what arrives twice.
    const std::string bridgesTopics = m_topics.Announcements();
    const std::string dataTopics = m_topics.AllData();
    int mid = 0;
    if (mosquitto_subscribe_v5(client, &mid, bridgesTopics.c_str(), 1, 0, nullptr) == MOSQ_ERR_SUCCESS)
        m_pending[mid] = "subscribe to " + bridgesTopics;
    if (mosquitto_subscribe_v5(client, &mid, dataTopics.c_str(), 1, MQTT_SUB_OPT_NO_LOCAL, nullptr) ==
        MOSQ_ERR_SUCCESS)
        m_pending[mid] = "subscribe to " + dataTopics;
    Announce(client);
}

void TMqttLink::Announce(mosquitto *client)
{
    const std::string announcement = EncodeAnnouncement(m_self);
    const std::string topic = m_topics.Announcement();
    int mid = 0;
    if (mosquitto_publish_v5(client, &mid, topic.c_str(), static_cast<int>(announcement.size()),
                             announcement.data(), 1, true, nullptr) == MOSQ_ERR_SUCCESS)
        m_pending[mid] = "publish to " + topic;
}

// An ACL that leaves out one of the bridge's topics: without this, the
// bridge would say it is connected and then carry nothing.
void TMqttLink::OnSubscribe(mosquitto *client, int mid, int count, const int *granted)
{
    const auto pending = m_pending.find(mid);
    if (client != m_client || pending == m_pending.end())
        return;
    for (int i = 0; i < count; ++i) {
        if (granted[i] >= 0x80) {
            Fatal(TExitStatus::LoginRefused,
                  "the broker " + Broker(m_plan.Current()) + " does not let " +
                      (m_options.User.empty() ? std::string("this bridge") : m_options.User) + " " +
                      pending->second + " (" + Reason(granted[i]) + "): see its ACL");
            return;
        }
    }
    m_pending.erase(pending);
}

void TMqttLink::OnPublish(mosquitto *client, int mid, int reasonCode)
{
    if (client != m_client || reasonCode < 0x80)
        return;
    const auto pending = m_pending.find(mid);
    const std::string what = pending != m_pending.end() ? pending->second : "publish to " + m_topics.Data();
    Fatal(TExitStatus::LoginRefused,
          "the broker " + Broker(m_plan.Current()) + " does not let " +
              (m_options.User.empty() ? std::string("this bridge") : m_options.User) + " " + what +
              " (" + Reason(reasonCode) + "): see its ACL");
}

void TMqttLink::OnMessage(const mosquitto_message &message)
{
    if (m_forwarder == nullptr || message.topic == nullptr)
        return;
    const std::string_view payload(static_cast<const char *>(message.payload),
                                   message.payload == nullptr ? 0 : message.payloadlen);
    switch (m_forwarder->OnBrokerMessage(message.topic, payload, message.retain)) {
    case TForwarder::TBrokerEvent::Echo:
        // Everyone who was there before this bridge has been heard; the
        // forwarder says when the segment is bridged (Poll).
        m_joined = true;
        m_forwarder->Joined();
        break;
    case TForwarder::TBrokerEvent::Cleared:
        Announce(m_client);
        break;
    case TForwarder::TBrokerEvent::None:
        break;
    }
    for (const std::string &notice : m_forwarder->TakeNotices())
        Say(notice);
}

} // namespace corvella::bridge
