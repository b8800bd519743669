// A bare Qt 6 window (a log, a list, an entry) that broadcasts a small UDP
// datagram every 1.5 s from a socket bound to the chat's port, and drains
// what comes back. No chat logic: whatever Corvella costs above this is its
// own. Run it only inside a private network namespace.
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::uint16_t kPort = 8290;
constexpr int kPeriodMs = 1500;

int OpenBroadcastSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    const int fd = OpenBroadcastSocket();
    if (fd < 0) {
        std::fprintf(stderr, "qtfloor: cannot open UDP port %u: %s\n", kPort, std::strerror(errno));
        return 1;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("qtfloor"));
    auto *log = new QPlainTextEdit(&window);
    log->setReadOnly(true);
    auto *list = new QListWidget(&window);
    list->addItem(QStringLiteral("- Public -"));
    auto *entry = new QLineEdit(&window);
    auto *top = new QHBoxLayout;
    top->addWidget(log, 1);
    top->addWidget(list);
    auto *layout = new QVBoxLayout(&window);
    layout->addLayout(top, 1);
    layout->addWidget(entry);
    window.resize(468, 280);
    entry->setFocus();

    QSocketNotifier readable(fd, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [fd] {
        char buffer[1024];
        while (::recv(fd, buffer, sizeof buffer, 0) >= 0) {
        }
    });

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kPort);
    target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    QTimer presence;
    QObject::connect(&presence, &QTimer::timeout, [fd, &target] {
        static const char datagram[] = "qtfloor presence";
        ::sendto(fd, datagram, sizeof datagram - 1, 0, reinterpret_cast<const sockaddr *>(&target),
                 sizeof target);
    });
    presence.start(kPeriodMs);

    window.show();
    const int status = QApplication::exec();
    ::close(fd);
    return status;
}
