/*
 * Works out a time-zone name in two stages. detect_time_zone() collects the TZ variable and the
 * /etc/localtime link target, and time_zone_from() decides from those two values alone, without
 * touching the system. The outcome is a name, no name, or a refusal with its reason;
 * detect_time_zone() logs a refusal and then treats it as no name.
 */
#include "marrowlight/time_zone.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "core/text.h"

namespace marrowlight {
namespace {

// The characters of the time-zone database's names: ASCII letters and digits, "/", "_", "-", "+"
// and ".".
bool is_zone_name(std::string_view name) {
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '_' || c == '-' || c == '+' || c == '.';
  });
}

}  // namespace

std::expected<std::optional<std::string>, std::string> time_zone_from(
    const std::optional<std::string>& tz_variable,
    const std::optional<std::string>& localtime_target) {
  if (tz_variable && core::is_valid_utf8(*tz_variable)) {
    std::string_view name = core::trim(*tz_variable);
    while (!name.empty() && name.front() == ':')
      name.remove_prefix(1);
    // A value without a slash, such as "CET-1CEST", is passed over and the link is tried. One with
    // a slash but a forbidden character ends the search with an error instead of falling back to
    // the link.
    if (!name.empty() && name.find('/') != std::string_view::npos) {
      if (!is_zone_name(name)) return std::unexpected("TZ holds characters no time-zone name has");
      return std::string(name);
    }
  }
  if (localtime_target) {
    std::string target = core::lossy_utf8(*localtime_target);
    constexpr std::string_view kMarker = "zoneinfo/";
    if (auto at = target.find(kMarker); at != std::string::npos) {
      // "/usr/share/zoneinfo/Europe/Berlin" leaves "Europe/Berlin"; a target ending in
      // "zoneinfo/UTC" leaves "UTC", which has no slash and gives no name.
      std::string name = target.substr(at + kMarker.size());
      if (!name.empty() && name.find('/') != std::string::npos) {
        if (!is_zone_name(name))
          return std::unexpected("/etc/localtime names a zone with characters no zone name has");
        return name;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> detect_time_zone() {
  std::optional<std::string> tz;
  if (const char* value = std::getenv("TZ")) tz = value;
  std::optional<std::string> target;
  std::error_code ec;
  // The error_code overload does not throw for a missing file or one that is not a link; `target`
  // then stays empty.
  auto link = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) target = link.string();
  auto zone = time_zone_from(tz, target);
  if (zone) return std::move(*zone);
  // Every run asks again; once is enough to say it.
  static std::atomic<bool> said{false};
  // exchange() sets the flag and reads its old value in one step, so of several concurrent runs
  // just one logs.
  if (!said.exchange(true))
    core::log("marrowlight", "{}; the workspace is not told the time zone", zone.error());
  return std::nullopt;
}

}  // namespace marrowlight
