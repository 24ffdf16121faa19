/*
 * Checks the update feed's text and picks out the version a signature's comment names. Both
 * functions only judge text: nothing is downloaded or verified here.
 */
#include "updater/feed.h"

#include <fmt/core.h>

#include "core/json.h"
#include "updater/version.h"

namespace updater {

std::expected<FeedEntry, std::string> parse_feed(std::string_view body) {
  auto json = core::parse_json(body);
  if (!json) return std::unexpected("feed is not JSON: " + json.error().display());
  if (!json->is_object()) return std::unexpected(std::string("feed is not a JSON object"));
  FeedEntry entry;
  // The first missing or non-string member, in this order, is the one reported.
  for (auto [key, target] : {std::pair{"version", &entry.version}, std::pair{"url", &entry.url},
                             std::pair{"signature", &entry.signature}}) {
    auto it = json->find(key);
    if (it == json->end() || !it->is_string()) {
      return std::unexpected(fmt::format("feed has no `{}` text", key));
    }
    *target = it->get<std::string>();
  }
  // Parsed only as a check; entry keeps the original text.
  if (auto version = Version::parse(entry.version); !version) {
    return std::unexpected("feed " + version.error());
  }
  if (!entry.url.starts_with("https://")) {
    return std::unexpected(fmt::format("feed package address is not HTTPS: {}", entry.url));
  }
  return entry;
}

std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kWord = "version:";
  std::optional<std::string> found;
  while (!comment.empty()) {
    auto end = comment.find_first_of(" \t");
    auto word = comment.substr(0, end);
    if (word.starts_with(kWord)) {
      // A second version word makes the answer ambiguous: "version:0.3.0 version:0.4.0" gives
      // nullopt, while "file:a version:0.3.0" gives "0.3.0".
      if (found) return std::nullopt;
      found = std::string(word.substr(kWord.size()));
    }
    if (end == std::string_view::npos) break;
    // Skips one separator; two in a row yield an empty word, which matches nothing.
    comment.remove_prefix(end + 1);
  }
  return found;
}

}  // namespace updater
