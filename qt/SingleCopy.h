#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <set>

class QLockFile;

namespace corvella::qt {

// One copy per user: a local socket in the user's runtime folder. A second
// start finds the running copy there and asks it to come forward; a copy
// of another user has a runtime folder of its own, so it never finds this
// one (and then meets the taken port).
class TSingleCopy final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSingleCopy)

public:
    // folder: the user's runtime folder (empty: the toolkit's).
    explicit TSingleCopy(const QString &folder = {}, QObject *parent = nullptr);
    ~TSingleCopy() override;

    // True when a running copy answered and has been asked to come
    // forward: this one ends. Otherwise this copy is the one, and calls
    // Listen once its window runs; later starts wait for that.
    bool AskRunningCopy();
    void Listen();
    QString SocketPath() const { return m_path; }

Q_SIGNALS:
    // A later start asked this copy to come forward.
    void Asked();

private:
    bool Ask();
    int OpenListener() const;   // the listening socket at SocketPath, or -1
    void OnConnection();

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    int m_listener = -1;
    std::set<int> m_clients;   // connections whose question has not ended yet
};

} // namespace corvella::qt
