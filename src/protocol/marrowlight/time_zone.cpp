#include "marrowlight/time_zone.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/text.h"

namespace marrowlight {

std::optional<std::string> time_zone_from(const std::optional<std::string>& tz_variable,
                                          const std::optional<std::string>& localtime_target) {
  if (tz_variable && core::is_valid_utf8(*tz_variable)) {
    std::string_view name = core::trim(*tz_variable);
    while (!name.empty() && name.front() == ':')
      name.remove_prefix(1);
    if (!name.empty() && name.find('/') != std::string_view::npos) return std::string(name);
  }
  if (localtime_target) {
    std::string target = core::lossy_utf8(*localtime_target);
    constexpr std::string_view kMarker = "zoneinfo/";
    if (auto at = target.find(kMarker); at != std::string::npos) {
      std::string name = target.substr(at + kMarker.size());
      if (!name.empty() && name.find('/') != std::string::npos) return name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> detect_time_zone() {
  std::optional<std::string> tz;
  if (const char* value = std::getenv("TZ")) tz = value;
  std::optional<std::string> target;
  std::error_code ec;
  auto link = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) target = link.string();
  return time_zone_from(tz, target);
}

}  // namespace marrowlight
