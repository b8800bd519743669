#pragma once

#include <QObject>

#include <initializer_list>
#include <memory>
#include <vector>

#include <csignal>

class QSocketNotifier;

namespace corvella::qt {

// Turns POSIX signals into a Qt signal on the thread that made it. The
// handler only writes the signal's number into a socket pair; a
// QSocketNotifier on the other end reads it in the event loop, where any
// work is safe. One instance at a time; the old handlers come back when it
// is destroyed.
class TSignalPipe final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSignalPipe)

public:
    // Throws std::runtime_error when the pair or a handler cannot be set up.
    explicit TSignalPipe(std::initializer_list<int> handled, QObject *parent = nullptr);
    ~TSignalPipe() override;

Q_SIGNALS:
    void Received(int signal);

private:
    static void Handler(int signal);
    void ReadPending();
    void Release();   // the old handlers back, the pair closed

    int m_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;   // gone before its descriptor
    struct TSaved
    {
        int Signal;
        struct sigaction Action;
    };
    std::vector<TSaved> m_saved;
};

} // namespace corvella::qt
