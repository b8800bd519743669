#include "bridge/LanAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvella::bridge {

std::optional<TBridgeInfo> SegmentAddress(std::string &interfaceName, std::string &error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8290);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // A datagram socket's connect only chooses the route.
    const bool found = ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0;
    if (!found)
        error = std::strerror(errno);
    ::close(fd);
    if (!found)
        return std::nullopt;
    if (local.sin_addr.s_addr == htonl(INADDR_ANY)) {
        error = "no link to broadcast on";
        return std::nullopt;
    }

    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    TBridgeInfo info;
    info.Address = text;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
                entry->ifa_addr->sa_family != AF_INET)
                continue;
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            if (address->sin_addr.s_addr != local.sin_addr.s_addr)
                continue;
            const auto *mask = reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask);
            info.PrefixLength = __builtin_popcount(ntohl(mask->sin_addr.s_addr));
            interfaceName = entry->ifa_name;
            break;
        }
        ::freeifaddrs(list);
    }
    if (interfaceName.empty()) {
        error = "no interface holds " + info.Address;
        return std::nullopt;
    }
    return info;
}

std::optional<std::string> CertificateName(const std::string &path, std::string &error)
{
    FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        error = "cannot read the certificate " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    X509 *certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) {
        error = "no PEM certificate in " + path;
        return std::nullopt;
    }
    char name[256] = {};
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate),
                                                 NID_commonName, name, sizeof name);
    X509_free(certificate);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) {
        error = "the certificate " + path + " names no common name";
        return std::nullopt;
    }
    return std::string(name, static_cast<std::size_t>(length));
}

} // namespace corvella::bridge
