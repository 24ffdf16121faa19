// A small per-account memory of web sites that showed the agent a human check, kept in
// "blocked_sites.json" so that later runs can warn the user before they meet it again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pause/needs_user.h"

namespace pauses {

inline constexpr std::string_view kBlockedSitesFile = "blocked_sites.json";
// The file never holds more sites than this after a write.
inline constexpr std::size_t kMaxBlockedSites = 50;

struct SiteRecord {
  BlockerKind kind = BlockerKind::HumanCheck;  // the last kind recorded
  std::uint32_t count = 0;

  bool operator==(const SiteRecord&) const = default;
};

// Site key (a host name as written) to record, in ascending byte order.
using BlockedSites = std::map<std::string, SiteRecord>;

// The file's text: keys in ascending order, each record {"kind", "count"}, two-space indentation,
// no final line break.
std::string blocked_sites_text(const BlockedSites& sites);

// The records of a file's text: an error (a reason quoting none of the text) when it is not a JSON
// object. A single record that does not read (unknown kind, count missing or out of range) is
// dropped with a log line and the others are kept.
std::expected<BlockedSites, std::string> read_blocked_sites(std::string_view text);

// Reads the file. A missing file gives an empty map, and so does one that cannot be used
// (unreadable, over the settings bound, not a JSON object), which is then named once in the log.
BlockedSites load_blocked_sites(const std::filesystem::path& path);

// Counts one more occurrence of a blocker on `site`, keeps the latest kind, evicts the least
// counted site when there are more than kMaxBlockedSites, and rewrites the file. Failures are
// ignored.
void remember_blocked_site(const std::filesystem::path& path, std::string_view site,
                           BlockerKind kind);

// Adds one occurrence to the map in memory, with the same eviction rule as the file.
void record_blocked_site(BlockedSites& sites, std::string_view site, BlockerKind kind);

// The remembered human-check sites that the task's instructions mention, in key order.
std::vector<std::string> blockers_for_task(const BlockedSites& sites, std::string_view task);

// The warning for the user about those sites; nothing when there are none. `auto_mode` is true
// when the approvals permission mode is Auto.
std::optional<std::string> known_blockers_note(const std::vector<std::string>& sites,
                                               bool auto_mode);

}  // namespace pauses
