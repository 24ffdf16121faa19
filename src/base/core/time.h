// RFC 3339 time stamps. The program writes UTC with "Z"; it reads any offset.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-01-02T03:04:05Z": whole seconds, the fraction dropped (not rounded).
std::string format_rfc3339_seconds(SystemTime t);
// "2026-01-02T03:04:05.250Z": always three fraction digits, later digits dropped.
std::string format_rfc3339_millis(SystemTime t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t" and "z" may be lower case.
// Refuses anything else: a missing offset, a space for "T", impossible dates and times, and
// leap seconds (the system clock cannot hold them). Fractions finer than the clock are dropped.
Result<SystemTime> parse_rfc3339(std::string_view text);

}  // namespace core
