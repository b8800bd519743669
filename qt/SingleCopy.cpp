#include "qt/SingleCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvella::qt {

namespace {

const QByteArray kRequest = QByteArrayLiteral("restore\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
const QByteArray kRefusal = QByteArrayLiteral("?\n");
// A running copy answers at once unless its loop is held up (a modal box
// runs one, so even then); a copy that has hung is no copy to wait for.
constexpr int kAnswerWaitMs = 3000;
// What an earlier start may take to open its window (and bind the port).
constexpr int kStartWaitMs = 10000;
// A running copy whose queue of connections is full is asked again this often.
constexpr int kConnectRetryMs = 50;
constexpr int kBacklog = 50;

using TClock = std::chrono::steady_clock;

// False when the path does not fit a local socket's address.
bool LocalAddress(const QByteArray &path, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return true;
}

int LocalSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Waits for events on fd until the deadline; false when it passed first.
bool WaitFor(int fd, short events, TClock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Connects fd to the socket at address within the wait; a queue that is
// full now may take the connection a moment later.
bool ConnectWithin(int fd, const sockaddr_un &address, int waitMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t length = sizeof error;
            return WaitFor(fd, POLLOUT, deadline)
                   && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (errno != EAGAIN || TClock::now() + std::chrono::milliseconds(kConnectRetryMs) > deadline)
            return false;   // nobody listens there (a file left by a killed copy), or no room in time
        ::usleep(kConnectRetryMs * 1000);
    }
}

bool SendAll(int fd, const QByteArray &bytes, int waitMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(waitMs);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent),
                                 MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

} // namespace

TSingleCopy::TSingleCopy(const QString &folder, QObject *parent) : QObject(parent)
{
    const QString runtime = folder.isEmpty()
                                ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                                : folder;
    m_path = QDir(runtime).filePath(QStringLiteral("corvella.socket"));
    m_lock = std::make_unique<QLockFile>(QDir(runtime).filePath(QStringLiteral("corvella.lock")));
}

TSingleCopy::~TSingleCopy()
{
    for (const int client : m_clients)
        ::close(client);
    if (m_listener >= 0) {
        ::close(m_listener);
        QFile::remove(m_path);
    }
    m_lock->unlock();   // a start that ended before listening (the port box)
}

bool TSingleCopy::Ask()
{
    sockaddr_un address;
    if (!LocalAddress(QFile::encodeName(m_path), address))
        return false;
    const int fd = LocalSocket();
    if (fd < 0)
        return false;
    bool answered = ConnectWithin(fd, address, kAnswerWaitMs) && SendAll(fd, kRequest, kAnswerWaitMs);
    QByteArray answer;
    while (answered && answer.size() < kAnswer.size()) {
        char bytes[8];
        const ssize_t n = ::recv(fd, bytes, static_cast<std::size_t>(kAnswer.size() - answer.size()), 0);
        if (n > 0)
            answer.append(bytes, n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            answered = false;
        else if (errno == EAGAIN)
            answered = WaitFor(fd, POLLIN, TClock::now() + std::chrono::milliseconds(kAnswerWaitMs));
    }
    ::close(fd);
    return answered && answer == kAnswer;
}

bool TSingleCopy::AskRunningCopy()
{
    // Two starts at once: the later one waits here until the earlier one
    // listens (or has given up), so that neither takes the other's socket
    // and the later one finds it.
    m_lock->setStaleLockTime(0);
    m_lock->tryLock(kStartWaitMs);
    if (!Ask())
        return false;
    m_lock->unlock();
    return true;
}

void TSingleCopy::Listen()
{
    // No copy answered: a socket file left by one that was killed goes.
    QFile::remove(m_path);
    // Not listening is no reason not to run: the copy is merely not found.
    m_listener = OpenListener();
    m_lock->unlock();
    if (m_listener < 0)
        return;
    auto *accepting = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(accepting, &QSocketNotifier::activated, this, &TSingleCopy::OnConnection);
}

// The socket is made where nobody else can reach it yet, opened to this
// user alone, and only then moved to its path: at no moment may another
// user connect to it.
int TSingleCopy::OpenListener() const
{
    const QByteArray path = QFile::encodeName(m_path);
    sockaddr_un address;
    if (!LocalAddress(path, address))
        return -1;
    QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath() + QStringLiteral("/corvella.XXXXXX"));
    if (::mkdtemp(folder.data()) == nullptr)
        return -1;
    const QByteArray staging = folder + "/s";
    int fd = -1;
    if (LocalAddress(staging, address) && (fd = LocalSocket()) >= 0
        && (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(fd, kBacklog) != 0 || ::chmod(staging.constData(), S_IRWXU) != 0
            || ::rename(staging.constData(), path.constData()) != 0)) {
        ::close(fd);
        fd = -1;
    }
    ::unlink(staging.constData());   // still there when a step failed
    ::rmdir(folder.constData());
    return fd;
}

void TSingleCopy::OnConnection()
{
    for (;;) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;   // none left (or none to take now)
        }
        m_clients.insert(client);
        auto *readable = new QSocketNotifier(client, QSocketNotifier::Read, this);
        auto received = std::make_shared<QByteArray>();
        connect(readable, &QSocketNotifier::activated, this, [this, client, readable, received] {
            char bytes[64];
            const ssize_t n = ::recv(client, bytes, static_cast<std::size_t>(kRequest.size() - received->size()), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                return;
            if (n > 0)
                received->append(bytes, n);
            if (n > 0 && received->size() < kRequest.size())
                return;
            // A whole question, or the asker went away before it ended one.
            const bool restore = *received == kRequest;
            if (n > 0)
                ::send(client, (restore ? kAnswer : kRefusal).constData(),
                       static_cast<std::size_t>((restore ? kAnswer : kRefusal).size()),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            readable->setEnabled(false);
            readable->deleteLater();
            m_clients.erase(client);
            ::close(client);
            if (restore)
                Q_EMIT Asked();
        });
    }
}

} // namespace corvella::qt
