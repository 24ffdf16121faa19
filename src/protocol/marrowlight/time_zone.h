// The IANA time-zone name the workspace is told about ("Europe/Berlin"), if it can be known.
#pragma once

#include <optional>
#include <string>

namespace marrowlight {

// From TZ (leading ":" removed) when it names an Area/City zone, else from the target of the
// /etc/localtime link after "zoneinfo/". A name without "/" (such as UTC) is never given.
std::optional<std::string> time_zone_from(const std::optional<std::string>& tz_variable,
                                          const std::optional<std::string>& localtime_target);

// The same, read from this process's environment and /etc/localtime.
std::optional<std::string> detect_time_zone();

}  // namespace marrowlight
