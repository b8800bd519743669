#include "qt/SingleCopy.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace corvella::qt {

namespace {

const QByteArray kRequest = QByteArrayLiteral("restore\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
// A running copy answers at once unless its loop is held up (a modal box
// runs one, so even then); a copy that has hung is no copy to wait for.
constexpr int kAnswerWaitMs = 3000;
// What an earlier start may take to open its window (and bind the port).
constexpr int kStartWaitMs = 10000;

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
    m_lock->unlock();   // a start that ended before listening (the port box)
}

bool TSingleCopy::Ask()
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kAnswerWaitMs))
        return false;
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(kAnswerWaitMs))
        return false;
    while (socket.bytesAvailable() < kAnswer.size())
        if (!socket.waitForReadyRead(kAnswerWaitMs))
            return false;
    return socket.read(kAnswer.size()) == kAnswer;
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
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &TSingleCopy::OnConnection);
    // Not listening is no reason not to run: the copy is merely not found.
    m_server->listen(m_path);
    m_lock->unlock();
}

void TSingleCopy::OnConnection()
{
    while (QLocalSocket *client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            if (client->bytesAvailable() < kRequest.size())
                return;
            const bool restore = client->read(kRequest.size()) == kRequest;
            client->write(restore ? kAnswer : QByteArrayLiteral("?\n"));
            client->disconnectFromServer();
            if (restore)
                Q_EMIT Asked();
        });
    }
}

} // namespace corvella::qt
