#include "bridge/MqttLink.h"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvella::bridge {

namespace {

constexpr int kKeepAliveSeconds = 10;
constexpr int kInflight = 1000;
constexpr int kReachableMs = 2000;
constexpr double kFirstDelay = 0.25;   // seconds; grows by half each failure
constexpr double kLongestDelay = 30.0;
constexpr auto kReportEvery = std::chrono::seconds(10);
// An envelope (at most 1 152 bytes), its topic and the packet's own
// header and properties, with room to spare.
constexpr std::uint32_t kMaxPacketBytes = 4096;

void Say(const std::string &text)
{
    std::cerr << "corvella-bridge: " << text << std::endl;
}

std::string Why(int rc, int error)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(error);
    return std::string(mosquitto_strerror(rc)) + " (" + std::to_string(rc) + ")";
}

std::string Why(int rc)
{
    return Why(rc, errno);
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
    static void Connect(mosquitto *, void *self, int rc, int, const mosquitto_property *)
    {
        static_cast<TMqttLink *>(self)->OnConnect(rc);
    }
    static void Message(mosquitto *, void *self, const mosquitto_message *message,
                        const mosquitto_property *)
    {
        static_cast<TMqttLink *>(self)->OnMessage(*message);
    }
};

TMqttLink::TMqttLink(const TBridgeOptions &options, std::string password, std::string bridgeId,
                     TBridgeInfo self, TFatalFn onFatal)
    : m_options(options), m_password(std::move(password)), m_bridgeId(std::move(bridgeId)),
      m_self(std::move(self)), m_onFatal(std::move(onFatal)),
      m_topics{options.Topic, m_bridgeId}
{
}

TMqttLink::~TMqttLink()
{
    Stop();
    if (m_client != nullptr)
        mosquitto_destroy(m_client);
}

bool TMqttLink::Start(std::string &error)
{
    static TLibrary library;
    // The login as the client id: with the broker's use_username_as_clientid,
    // no other login can take this bridge's session over.
    m_client = mosquitto_new(m_bridgeId.c_str(), true, this);
    if (m_client == nullptr) {
        error = std::string("cannot create the MQTT client: ") + std::strerror(errno);
        return false;
    }
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A line goes out as soon as it is heard; and with a far broker, 20
    // unacknowledged messages (the library's default) would cap a bridge
    // at 20 per round trip.
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(m_client, MOSQ_OPT_SEND_MAXIMUM, kInflight);
    mosquitto_int_option(m_client, MOSQ_OPT_RECEIVE_MAXIMUM, kInflight);
    // Published from the segment's listener while this thread loops.
    mosquitto_threaded_set(m_client, true);
    mosquitto_connect_v5_callback_set(m_client, &TCallbacks::Connect);
    mosquitto_message_v5_callback_set(m_client, &TCallbacks::Message);
    if (!m_options.User.empty()) {
        const int rc = mosquitto_username_pw_set(
            m_client, m_options.User.c_str(), m_password.empty() ? nullptr : m_password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "cannot set the user name: " + Why(rc);
            return false;
        }
    }
    if (m_options.Tls) {
        const char *cafile = m_options.CaFile.empty() ? nullptr : m_options.CaFile.c_str();
        const char *capath = cafile != nullptr ? nullptr : m_options.CaPath.c_str();
        const char *cert = m_options.CertFile.empty() ? nullptr : m_options.CertFile.c_str();
        const char *key = m_options.KeyFile.empty() ? nullptr : m_options.KeyFile.c_str();
        int rc = mosquitto_tls_set(m_client, cafile, capath, cert, key, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(m_client, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "cannot set TLS up with these files: " + Why(rc);
            return false;
        }
    }
    const int rc = mosquitto_will_set_v5(m_client, m_topics.Announcement().c_str(), 0, nullptr, 1, true, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "cannot set the last will: " + Why(rc);
        return false;
    }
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
    return mosquitto_publish_v5(m_client, nullptr, m_topics.Data().c_str(), static_cast<int>(payload.size()),
                                payload.data(), qos, false, nullptr) == MOSQ_ERR_SUCCESS;
}

void TMqttLink::Wait(double seconds)
{
    std::unique_lock lock(m_stopMutex);
    m_stopSignal.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_stop; });
}

void TMqttLink::ChangeState(TState state, const std::string &reason)
{
    const std::string broker = m_options.BrokerHost + ":" + std::to_string(m_options.BrokerPort);
    if (state == m_state)
        return;
    if (m_state == TState::Up && m_forwarder != nullptr)
        m_forwarder->BrokerLost();
    if (state == TState::Up)
        Say("connected to " + broker + "; segment " + m_self.Segment + " (" + m_self.Address +
            ") is bridged");
    else if (m_state == TState::Starting)
        Say("cannot reach the broker " + broker + " (" + reason +
            "); trying again, at most every 30 s");
    else
        Say("lost the broker " + broker + " (" + reason + "); trying again, at most every 30 s");
    m_state = state;
}

void TMqttLink::Fatal(TExitStatus status, const std::string &message)
{
    if (m_fatal)
        return;
    m_fatal = true;
    m_onFatal(status, message);
}

void TMqttLink::Run()
{
    double delay = kFirstDelay;
    bool open = false;
    auto nextReport = std::chrono::steady_clock::now() + kReportEvery;
    for (;;) {
        {
            const std::lock_guard lock(m_stopMutex);
            if (m_stop)
                break;
        }
        if (m_fatal) {
            Wait(kLongestDelay);
            continue;
        }
        if (!open) {
            m_connackSeen = false;
            // The library's own connect either blocks as long as the system
            // tries (minutes, for a broker that does not answer) or, made
            // asynchronously, can wait for ever on a refused one: a short
            // probe first, then the library's connect, which then returns
            // at once.
            std::string why;
            int rc = Reachable(why) ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;
            if (rc == MOSQ_ERR_SUCCESS) {
                // The largest packet this bridge takes, so that the broker
                // drops a larger message for it instead of sending it.
                mosquitto_property *properties = nullptr;
                mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                             kMaxPacketBytes);
                // Every time, not mosquitto_reconnect: that one may not send
                // the properties again.
                rc = mosquitto_connect_bind_v5(m_client, m_options.BrokerHost.c_str(),
                                               m_options.BrokerPort, kKeepAliveSeconds, nullptr,
                                               properties);
                mosquitto_property_free_all(&properties);
                why = Why(rc);
            }
            if (rc == MOSQ_ERR_TLS) {
                Fatal(TExitStatus::TlsFailed, TlsFailure());
                continue;
            }
            if (rc == MOSQ_ERR_SUCCESS) {
                open = true;
            } else {
                ChangeState(TState::Down, why);
                Wait(delay);
                delay = std::min(kLongestDelay, delay * 1.5);
                continue;
            }
        }
        const int rc = mosquitto_loop(m_client, 200, 1);
        if (rc != MOSQ_ERR_SUCCESS && !m_fatal) {
            m_joined = false;
            open = false;
            // The handshake runs in the loop: a TLS failure before the
            // broker's answer is the certificate's, and no retry mends it.
            if (rc == MOSQ_ERR_TLS && !m_connackSeen) {
                Fatal(TExitStatus::TlsFailed, TlsFailure());
                continue;
            }
            ChangeState(TState::Down, Why(rc));
            Wait(delay);
            delay = std::min(kLongestDelay, delay * 1.5);
            continue;
        }
        if (m_joined)
            delay = kFirstDelay;
        if (m_joined && m_forwarder != nullptr) {
            const TForwarder::TPollResult poll = m_forwarder->Poll();
            if (poll.Fatal) {
                Fatal(TExitStatus::SecondBridge, *poll.Fatal);
                continue;
            }
            if (poll.Bridged)
                ChangeState(TState::Up, "");
        }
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
    if (open)
        Leave();
}

std::string TMqttLink::TlsFailure() const
{
    return "the TLS handshake with the broker " + m_options.BrokerHost +
           " failed (is its certificate signed by the CA given, and for that name?)";
}

// A TCP connection to the broker within kReachableMs, closed at once.
bool TMqttLink::Reachable(std::string &why) const
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(m_options.BrokerPort);
    if (const int rc = ::getaddrinfo(m_options.BrokerHost.c_str(), port.c_str(), &hints, &found); rc != 0) {
        why = ::gai_strerror(rc);
        return false;
    }
    bool reached = false;
    why = "no address";
    for (const addrinfo *entry = found; entry != nullptr && !reached; entry = entry->ai_next) {
        const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                entry->ai_protocol);
        if (fd < 0)
            continue;
        int error = 0;
        if (::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd wait{fd, POLLOUT, 0};
                const int ready = ::poll(&wait, 1, kReachableMs);
                socklen_t length = sizeof error;
                if (ready <= 0)
                    error = ETIMEDOUT;
                else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
        }
        ::close(fd);
        reached = error == 0;
        if (!reached)
            why = std::strerror(error);
    }
    ::freeaddrinfo(found);
    return reached;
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

void TMqttLink::OnConnect(int reasonCode)
{
    m_connackSeen = true;
    if (reasonCode == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reasonCode == MQTT_RC_NOT_AUTHORIZED) {
        Fatal(TExitStatus::LoginRefused,
              "the broker refused the login" +
                  (m_options.User.empty() ? std::string() : " as " + m_options.User) + ": " +
                  mosquitto_reason_string(reasonCode));
        mosquitto_disconnect(m_client);
        return;
    }
    if (reasonCode != 0) {
        ChangeState(TState::Down, mosquitto_reason_string(reasonCode));
        mosquitto_disconnect(m_client);
        return;
    }
    if (m_forwarder != nullptr)
        m_forwarder->Connected();
    // Presence needs nothing better than at most once; the rest at least
    // once, the forwarder dropping what arrives twice.
    mosquitto_subscribe_v5(m_client, nullptr, m_topics.Announcements().c_str(), 1, 0, nullptr);
    mosquitto_subscribe_v5(m_client, nullptr, m_topics.AllData().c_str(), 1, MQTT_SUB_OPT_NO_LOCAL,
                           nullptr);
    Announce();
}

void TMqttLink::Announce()
{
    const std::string announcement = EncodeAnnouncement(m_self);
    mosquitto_publish_v5(m_client, nullptr, m_topics.Announcement().c_str(),
                         static_cast<int>(announcement.size()), announcement.data(), 1, true, nullptr);
}

void TMqttLink::OnMessage(const mosquitto_message &message)
{
    if (m_forwarder == nullptr || message.topic == nullptr)
        return;
    const std::string_view payload(static_cast<const char *>(message.payload),
                                   message.payload == nullptr ? 0 : message.payloadlen);
    switch (m_forwarder->OnBrokerMessage(message.topic, payload, message.retain)) {
    case TForwarder::TBrokerEvent::Echo:
        // Everyone who was there before this bridge has been heard.
        m_joined = true;
        m_forwarder->Joined();
        break;
    case TForwarder::TBrokerEvent::Cleared:
        Announce();
        break;
    case TForwarder::TBrokerEvent::None:
        break;
    }
    for (const std::string &notice : m_forwarder->TakeNotices())
        Say(notice);
}

} // namespace corvella::bridge
