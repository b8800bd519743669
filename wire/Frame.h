#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The datagram format shared by every copy on the LAN. Pure functions over
// byte strings: no Qt, no sockets.
namespace corvella {

inline constexpr std::string_view kMagicWord = "Quelmarid";
inline constexpr std::uint16_t kChatPort = 8290;
// Receivers accept datagrams of at most this many bytes.
inline constexpr int kBufferSize = 1024;

using TFrameFields = std::array<std::string, 6>;

// What a frame is, by its second field. Other: not a frame of the chat (no
// magic word) or a kind no receiver knows; receivers ignore it.
enum class TFrameKind { Other, Chat, Presence, Exit, Command };
// The one command that does something on receipt: the window comes forward.
inline constexpr std::string_view kRestoreCommand = "RESTORE";

// The kind and the third field of frame text (a chat line's number, a host
// for the others, a command's word), read without copying: the one
// classifier of received frames. The view points into text.
struct TFrameHead
{
    TFrameKind Kind = TFrameKind::Other;
    std::string_view Field2;
};
TFrameHead ReadFrameHead(std::string_view text);

// Packs 8-bit frame text into septets (see Frame.cpp for the exact rules).
std::string SeptetPack(std::string_view text);
// Unpacks a received payload into 7-bit frame text.
std::string SeptetUnpack(std::string_view bytes);
// Splits frame text into f0..f5; everything after the fifth '|' is f5.
TFrameFields SplitFrame(std::string_view text);

// Reads a chat frame's number field the way receivers always have: a signed
// 32-bit integer, optional leading spaces and sign, decimal or hexadecimal
// ("$", "x", "X", "0x", "0X"). Anything else gives nullopt.
std::optional<std::int32_t> ParseFrameNumber(std::string_view field);

// The frames this program sends, packed: every frame is composed here.
std::string PackFrame(std::string_view frame);     // SeptetPack(kMagicWord + frame)
std::string ProbeFrame();                          // "|C|TEST|||"
std::string PresenceFrame(std::string_view host);  // "|S|" + host
std::string ExitFrame(std::string_view host);      // "|X|" + host
// "|M|" + number + "|" + host + "|" + targets + "|" + text, where targets is
// "" for a public line and " A B " (a space before each name and after the
// last) for a private one, names in the given order.
std::string ChatFrame(std::uint32_t number, std::string_view host,
                      const std::vector<std::string> &targets, std::string_view text);
// A received chat line again under another number: host, targets and text
// as they were received, byte for byte.
std::string RelayedChatFrame(std::uint32_t number, std::string_view host, std::string_view targets,
                             std::string_view text);

} // namespace corvella
