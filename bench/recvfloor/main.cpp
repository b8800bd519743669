// The least a receiver of the chat's datagrams can cost: one socket bound to
// the chat's port, one thread blocking in recv, nothing done with what
// arrives. bench/scale/run sets Corvella's figures beside it. Run it only
// inside a private network namespace.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main()
{
    constexpr std::uint16_t kPort = 8290;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "recvfloor: cannot open UDP port %u: %s\n", kPort, std::strerror(errno));
        return 1;
    }
    char buffer[1024];
    for (;;) {
        if (::recv(fd, buffer, sizeof buffer, 0) < 0 && errno != EINTR) {
            std::fprintf(stderr, "recvfloor: %s\n", std::strerror(errno));
            return 1;
        }
    }
}
