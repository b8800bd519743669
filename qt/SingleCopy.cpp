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

} // namespace

TSingleCopy::TSingleCopy(const QString &folder, QObject *parent) : QObject(parent)
{
    const QString runtime = folder.isEmpty()
                                ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                                : folder;
    m_path = QDir(runtime).filePath(QStringLiteral("corvella.socket"));
    m_lock = std::make_unique<QLockFile>(QDir(runtime).filePath(QStringLiteral("corvella.lock")));
}

TSingleCopy::~TSingleCopy() = default;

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
    // Two starts at once: the second waits until the first listens (or has
    // given up), so that neither removes the other's socket.
    m_lock->setStaleLockTime(0);
    const bool locked = m_lock->tryLock(kAnswerWaitMs);
    if (Ask())
        return true;
    // No copy answers: a socket file left by one that was killed goes.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &TSingleCopy::OnConnection);
    // Not listening is no reason not to run: the copy is merely not found.
    m_server->listen(m_path);
    if (locked)
        m_lock->unlock();
    return false;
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
