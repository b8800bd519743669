#pragma once

#include "bridge/Envelope.h"

#include <optional>
#include <string>

namespace corvella::bridge {

// The address and network of the link that broadcasts leave by: the
// source address the system picks for 255.255.255.255, found without
// sending anything, and the name of that interface. nullopt with why in
// `error` when there is none.
std::optional<TBridgeInfo> SegmentAddress(std::string &interfaceName, std::string &error);

// The common name of a PEM certificate's subject: the login that a broker
// with use_identity_as_username gives a client that shows it.
std::optional<std::string> CertificateName(const std::string &path, std::string &error);

} // namespace corvella::bridge
