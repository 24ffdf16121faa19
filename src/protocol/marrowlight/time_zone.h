// The IANA time-zone name the workspace is told about ("Europe/Berlin"), if it can be known.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace marrowlight {

// From TZ (leading ":" removed) when it names an Area/City zone, else from the target of the
// /etc/localtime link after "zoneinfo/". A name without "/" (such as UTC) is never given. A name
// holding a character no zone name has (a line break, a control character, a space) is refused
// with why, in words that do not quote it: it could not go on the wire as a header, and the
// process's own clock does not read it as that zone either (the C library takes such a TZ as UTC).
std::expected<std::optional<std::string>, std::string> time_zone_from(
    const std::optional<std::string>& tz_variable,
    const std::optional<std::string>& localtime_target);

// The same, read from this process's environment and /etc/localtime. A refused name gives none,
// and its reason is logged once per process: the workspace calls go on without the time zone.
std::optional<std::string> detect_time_zone();

}  // namespace marrowlight
