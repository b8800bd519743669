#pragma once

namespace corvella::testing {

// True inside one of the host namespaces that scripts/lan made for this run
// (CORVELLA_LAN_PREFIX): tests that open real sockets refuse to run anywhere
// else, since they broadcast.
bool InsideVirtualLanHost();

} // namespace corvella::testing
