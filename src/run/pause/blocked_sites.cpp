/*
 * Keeps a per-site tally of blockers in a small JSON file and picks out the sites that a task
 * names. File text passes through a reader that drops damaged records into an ordered map, and the
 * writer turns that map back into text. Recording a blocker on disk is a full load, change and
 * overwrite, with no map held between calls, so each update starts from what the file then holds.
 * The task filter and the warning built from its result work on data passed in and touch no file.
 */
#include "pause/blocked_sites.h"
#include "core/file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/log.h"
#include "core/settings_file.h"
#include "core/text.h"

namespace pauses {
namespace {

// On failure the reason goes into problem for the caller to log. Presence of both members is
// checked before either value is read, kind first, so a record lacking both is reported as lacking
// kind.
std::optional<SiteRecord> record_from_json(const core::Json& value, std::string& problem) {
  if (!value.is_object()) {
    problem = "not an object";
    return std::nullopt;
  }
  auto kind = value.find("kind");
  auto count = value.find("count");
  if (kind == value.end()) {
    problem = core::missing_field_error("kind");
    return std::nullopt;
  }
  if (count == value.end()) {
    problem = core::missing_field_error("count");
    return std::nullopt;
  }
  std::optional<BlockerKind> parsed_kind;
  // A kind that is not a string leaves parsed_kind empty and so shares the unknown-kind answer
  // below.
  if (kind->is_string()) parsed_kind = blocker_kind_from_wire(kind->get_ref<const std::string&>());
  if (!parsed_kind) {
    problem = "unknown kind";
    return std::nullopt;
  }
  auto parsed_count = core::json_integer<std::uint32_t>(*count);
  if (!parsed_count) {
    problem = "count is not an unsigned 32-bit integer";
    return std::nullopt;
  }
  return SiteRecord{*parsed_kind, *parsed_count};
}

}  // namespace

std::string blocked_sites_text(const BlockedSites& sites) {
  core::OrderedJson out = core::OrderedJson::object();
  for (const auto& [site, record] : sites) {
    core::OrderedJson entry = core::OrderedJson::object();
    entry["kind"] = std::string(wire_name(record.kind));
    entry["count"] = record.count;
    out[site] = std::move(entry);
  }
  return core::to_pretty_json_text(out, 2);
}

std::expected<BlockedSites, std::string> read_blocked_sites(std::string_view text) {
  BlockedSites sites;
  auto parsed = core::parse_json(text);
  if (!parsed) return std::unexpected(core::json_problem(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(std::string("not a JSON object"));
  for (const auto& [site, value] : parsed->items()) {
    std::string problem;
    if (auto record = record_from_json(value, problem)) {
      sites.emplace(site, *record);
    } else {
      // One damaged record must not cost the others.
      core::log("pause", "Dropped a bad record for {} in {}: {}", site, kBlockedSitesFile, problem);
    }
  }
  return sites;
}

// Reading and parsing can fail separately, and both ends give an empty map, so a caller cannot
// tell a missing file from an unusable one by the result.
BlockedSites load_blocked_sites(const std::filesystem::path& path) {
  constexpr std::string_view kInstead = "no remembered sites";
  auto text = core::read_settings_or_report("pause", path, kInstead);
  if (!text) return {};
  auto sites = read_blocked_sites(*text);
  if (!sites) {
    core::report_unusable_file("pause", path, sites.error(), kInstead);
    return {};
  }
  return std::move(*sites);
}

void record_blocked_site(BlockedSites& sites, std::string_view site, BlockerKind kind) {
  // A new site starts at 0 because the increment below counts this occurrence too, giving 1. For a
  // known site try_emplace leaves the record alone, so a count of 4 becomes 5.
  auto [it, inserted] = sites.try_emplace(std::string(site), SiteRecord{kind, 0});
  it->second.kind = kind;
  // Stops at the maximum, since wrapping to 0 would make the most often seen site the first to be
  // evicted.
  if (it->second.count < UINT32_MAX) ++it->second.count;
  // One call adds at most one site, so a single eviction takes a map of 51 back to 50.
  if (sites.size() > kMaxBlockedSites) {
    // The least counted site goes; among equals the first in key order (min_element keeps the
    // first of equal minima, and the map iterates in key order).
    auto victim = std::min_element(sites.begin(), sites.end(), [](const auto& a, const auto& b) {
      return a.second.count < b.second.count;
    });
    sites.erase(victim);
  }
}

void remember_blocked_site(const std::filesystem::path& path, std::string_view site,
                           BlockerKind kind) {
  BlockedSites sites = load_blocked_sites(path);
  record_blocked_site(sites, site, kind);
  std::string text = blocked_sites_text(sites);
  (void)core::overwrite_private_file(path, text);
}

std::vector<std::string> blockers_for_task(const BlockedSites& sites, std::string_view task) {
  std::string lower_task = core::to_lower(task);
  auto mentions = [&](std::string_view part) { return lower_task.find(part) != std::string::npos; };
  std::vector<std::string> kept;
  for (const auto& [site, record] : sites) {
    // Only the latest kind is stored, so a site whose human check was followed by a recorded
    // sign-in is passed over here.
    if (record.kind != BlockerKind::HumanCheck) continue;
    bool matched = mentions(site);
    if (!matched) {
      auto dot = site.find('.');
      if (dot != std::string::npos && dot >= 4)
        matched = mentions(std::string_view(site).substr(0, dot));
    }
    if (matched) kept.push_back(site);
  }
  return kept;
}

std::optional<std::string> known_blockers_note(const std::vector<std::string>& sites,
                                               bool auto_mode) {
  if (sites.empty()) return std::nullopt;
  std::string note = "Heads up: ";
  for (std::size_t i = 0; i < sites.size(); ++i) {
    if (i > 0) note += ", ";
    note += sites[i];
  }
  note += " showed a human check to automation before. ";
  note += auto_mode ? "If it happens again, I'll do the rest and tell you what's left at the end."
                    : "If it happens again, I'll pause and ask you to complete it.";
  return note;
}

}  // namespace pauses
