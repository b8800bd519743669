#include "VirtualLan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace corvella::testing {

// /proc/self/ns/net must be the very namespace that scripts/lan mounted as
// PREFIX-hN.
bool InsideVirtualLanHost()
{
    const char *prefix = std::getenv("CORVELLA_LAN_PREFIX");
    if (prefix == nullptr || *prefix == '\0')
        return false;
    struct stat self{};
    if (stat("/proc/self/ns/net", &self) != 0)
        return false;
    const std::string hostPrefix = std::string(prefix) + "-h";
    DIR *dir = opendir("/run/netns");
    if (dir == nullptr)
        return false;
    bool inside = false;
    while (const dirent *entry = readdir(dir)) {
        struct stat ns{};
        const std::string name = entry->d_name;
        if (name.rfind(hostPrefix, 0) == 0 && stat(("/run/netns/" + name).c_str(), &ns) == 0
            && ns.st_dev == self.st_dev && ns.st_ino == self.st_ino)
            inside = true;
    }
    closedir(dir);
    return inside;
}

} // namespace corvella::testing
