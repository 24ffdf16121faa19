// Who owns a listening loopback port: a DevTools port accepts any local user, so a browser's
// port is only used when its listening socket belongs to this user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace browser {

// Why a browser's DevTools endpoint is not used, after "Not using the browser at <endpoint>: ".
inline constexpr std::string_view kNobodyListens = "nothing listens on its port";
inline constexpr std::string_view kNotThisUsersPort = "its port is not this user's";

// The uids of the sockets listening on `port` in one /proc/net/tcp or tcp6 table, in order.
std::vector<std::uint32_t> listening_uids_in(std::string_view table, std::uint16_t port);
// True when some socket listens on `port` (any address, IPv4 or IPv6, in <proc_root>/net/tcp
// and tcp6) and every such socket belongs to `uid`.
bool port_belongs_to(std::uint16_t port, std::uint32_t uid,
                     const std::filesystem::path& proc_root = "/proc");
// Who listens on `port`: nobody (a DevToolsActivePort left by a browser that has ended), only
// `uid`, or some other user (alone or beside `uid`).
enum class PortHolder { nobody, this_user, other_user };
PortHolder port_holder(std::uint16_t port, std::uint32_t uid,
                       const std::filesystem::path& proc_root = "/proc");
// True when some socket listening on `port` belongs to another user than `uid`.
bool port_held_by_other(std::uint16_t port, std::uint32_t uid,
                        const std::filesystem::path& proc_root = "/proc");

}  // namespace browser
