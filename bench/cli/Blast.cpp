// bench_cli_blast COUNT RATE TAG: broadcasts COUNT public chat lines
// "TAG i" from the host BLAST to port 8290, each with its own number, at
// RATE a second (0: as fast as the socket takes them, in batches), and
// prints {"sent":N,"seconds":S}. Run it only inside a virtual-LAN host
// (bench/cli/run does): every datagram goes to 255.255.255.255.

#include "wire/Frame.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// True inside a named network namespace (one that `ip netns add` made, as
// scripts/lan does), never in the machine's own.
bool InPrivateNamespace()
{
    struct stat own{};
    if (::stat("/proc/self/ns/net", &own) != 0)
        return false;
    DIR *names = ::opendir("/run/netns");
    if (!names)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(names)) {
        struct stat other{};
        const std::string path = std::string("/run/netns/") + entry->d_name;
        if (entry->d_name[0] != '.' && ::stat(path.c_str(), &other) == 0
            && other.st_dev == own.st_dev && other.st_ino == own.st_ino)
            found = true;
    }
    ::closedir(names);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_cli_blast COUNT RATE TAG\n");
        return 2;
    }
    if (!InPrivateNamespace()) {
        std::fprintf(stderr, "bench_cli_blast: refusing to broadcast from the machine's own network namespace\n");
        return 2;
    }
    const long count = std::atol(argv[1]);
    const double rate = std::atof(argv[2]);
    std::vector<std::string> payloads;
    payloads.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i)
        payloads.push_back(corvella::ChatFrame(static_cast<std::uint32_t>(i + 1), "BLAST", {},
                                               std::string(argv[3]) + ' ' + std::to_string(i)));

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(corvella::kChatPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long sent = 0;
    for (long i = 0; i < count; ++i) {
        if (rate > 0) {
            const auto due = start + std::chrono::duration<double>(static_cast<double>(i) / rate);
            while (Clock::now() < due) {
            }
        }
        const std::string &p = payloads[static_cast<std::size_t>(i)];
        if (::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) >= 0)
            ++sent;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    std::printf("{\"sent\": %ld, \"seconds\": %.3f}\n", sent, seconds);
    return 0;
}
