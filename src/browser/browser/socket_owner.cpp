/*
 * Finds which users hold a listening TCP port by parsing the kernel's socket tables as text.
 * listening_uids joins the matches of the IPv4 and IPv6 tables; the public questions each read
 * those tables afresh and differ in how they judge the resulting uids, above all when there are
 * none. An answer describes the moment of the read, so two calls in a row may disagree.
 */
#include "browser/socket_owner.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "core/file.h"

namespace browser {

namespace {

constexpr std::string_view kListenState = "0A";

// The pieces are views into `line` and live only as long as the table's text. A run of spaces
// counts as one separator, because the kernel pads its columns.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find(' ');
    out.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return out;
}

}  // namespace

std::vector<std::uint32_t> listening_uids_in(std::string_view table, std::uint16_t port) {
  std::vector<std::uint32_t> uids;
  bool header = true;
  while (!table.empty()) {
    const auto end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    // The first line holds the column titles and is dropped unparsed.
    if (std::exchange(header, false)) continue;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    const auto parts = fields(line);
    // The uid is the eighth column, so a shorter line has none to read.
    if (parts.size() < 8 || parts[3] != kListenState) continue;
    // The port is the hexadecimal text after the last colon: 0100007F:1F90 gives 1F90, which is
    // 8080.
    const auto colon = parts[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view port_hex = parts[1].substr(colon + 1);
    unsigned local_port = 0;
    if (std::from_chars(port_hex.data(), port_hex.data() + port_hex.size(), local_port, 16).ec !=
            std::errc() ||
        local_port != port) {
      continue;
    }
    std::uint32_t uid = 0;
    if (std::from_chars(parts[7].data(), parts[7].data() + parts[7].size(), uid).ec !=
        std::errc()) {
      continue;
    }
    uids.push_back(uid);
  }
  return uids;
}

namespace {

std::vector<std::uint32_t> listening_uids(std::uint16_t port,
                                          const std::filesystem::path& proc_root) {
  std::vector<std::uint32_t> uids;
  for (const char* table : {"tcp", "tcp6"}) {
    // A table that cannot be read adds nothing, so without tcp6 the answer rests on tcp alone.
    if (auto text = core::read_file(proc_root / "net" / table)) {
      auto found = listening_uids_in(*text, port);
      uids.insert(uids.end(), found.begin(), found.end());
    }
  }
  return uids;
}

}  // namespace

bool port_belongs_to(std::uint16_t port, std::uint32_t uid,
                     const std::filesystem::path& proc_root) {
  const auto uids = listening_uids(port, proc_root);
  // all_of is true for an empty list; the emptiness test keeps a port without a listener from
  // counting as owned.
  return !uids.empty() && std::ranges::all_of(uids, [&](std::uint32_t u) { return u == uid; });
}

PortHolder port_holder(std::uint16_t port, std::uint32_t uid,
                       const std::filesystem::path& proc_root) {
  const auto uids = listening_uids(port, proc_root);
  if (uids.empty()) return PortHolder::nobody;
  return std::ranges::all_of(uids, [&](std::uint32_t u) { return u == uid; })
             ? PortHolder::this_user
             : PortHolder::other_user;
}

bool port_held_by_other(std::uint16_t port, std::uint32_t uid,
                        const std::filesystem::path& proc_root) {
  // Not the negation of port_belongs_to: when nothing listens, both are false.
  return std::ranges::any_of(listening_uids(port, proc_root),
                             [&](std::uint32_t u) { return u != uid; });
}

}  // namespace browser
