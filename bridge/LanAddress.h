#pragma once

#include "bridge/Envelope.h"

#include <optional>
#include <string>

namespace corvella::bridge {

// The address and network of the link that broadcasts leave by: the
// source address the system picks for 255.255.255.255, found without
// sending anything. nullopt with why in `error` when there is none.
std::optional<TBridgeInfo> SegmentAddress(std::string &error);

} // namespace corvella::bridge
