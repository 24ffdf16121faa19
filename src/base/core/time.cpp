/*
 * Writes time points as RFC 3339 text in UTC and reads such text back. Writing floors the time to
 * the wanted unit, then splits it into a calendar date and a time of day. Reading goes from left
 * to right through the fixed date and time, an optional fraction and a required offset, and stops
 * at the first problem with an error that quotes the input.
 */
#include "core/time.h"

#include <fmt/core.h>

#include <optional>

namespace core {

namespace {

using namespace std::chrono;

struct Parts {
  year_month_day date;
  hh_mm_ss<system_clock::duration> time;
};

Parts split(SystemTime t) {
  // Floor, not truncation, keeps the time of day non-negative before 1970: one second before the
  // epoch becomes 1969-12-31 and 23:59:59.
  const auto day = floor<days>(t);
  return {year_month_day(day), hh_mm_ss(t - day)};
}

std::string format_date_time(const Parts& p) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(p.date.year()),
                     static_cast<unsigned>(p.date.month()), static_cast<unsigned>(p.date.day()),
                     p.time.hours().count(), p.time.minutes().count(), p.time.seconds().count());
}

// A fixed-width run of decimal digits at `pos`, or none.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

Error bad(std::string_view text, std::string_view why) {
  return Error("invalid RFC 3339 time stamp \"" + std::string(text) + "\": " + std::string(why));
}

}  // namespace

std::string format_rfc3339_seconds(SystemTime t) {
  return format_date_time(split(floor<seconds>(t))) + "Z";
}

std::string format_rfc3339_millis(SystemTime t) {
  // Flooring to milliseconds before the split keeps date, time and fraction consistent: half a
  // millisecond before the epoch prints as 1969-12-31T23:59:59.999Z.
  const Parts p = split(floor<milliseconds>(t));
  const auto millis = duration_cast<milliseconds>(p.time.subseconds()).count();
  return format_date_time(p) + fmt::format(".{:03}Z", millis);
}

Result<SystemTime> parse_rfc3339(std::string_view text) {
  // Fixed part: YYYY-MM-DDTHH:MM:SS (19 characters).
  const auto y = digits(text, 0, 4);
  const auto mo = digits(text, 5, 2);
  const auto d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2);
  const auto mi = digits(text, 14, 2);
  const auto s = digits(text, 17, 2);
  // The digit checks must come first: seconds found at 17 and 18 prove that the text has at least
  // 19 characters, so the separators can be indexed.
  if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::unexpected(bad(text, "expected YYYY-MM-DDTHH:MM:SS"));
  }
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                            day(static_cast<unsigned>(*d))};
  // Checks the day against its month and leap years, so 2023-02-29 is refused and 2024-02-29
  // passes.
  if (!date.ok()) return std::unexpected(bad(text, "no such date"));
  if (*h > 23 || *mi > 59) return std::unexpected(bad(text, "no such time"));
  // Tested ahead of the general range check so that 60 gets its own message.
  if (*s == 60) return std::unexpected(bad(text, "leap seconds are not supported"));
  if (*s > 59) return std::unexpected(bad(text, "no such time"));

  std::size_t pos = 19;
  system_clock::duration fraction{};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // Scale each digit by its place; digits beyond nanoseconds are read and dropped.
    nanoseconds::rep place = 100'000'000;
    nanoseconds::rep nanos = 0;
    while (pos < text.size() && is_digit(text[pos])) {
      // ".25" adds 2 * 100000000 and 5 * 10000000, giving 250000000 ns. After nine digits `place`
      // is 0, so further digits add nothing and the sum stays below one second.
      nanos += (text[pos] - '0') * place;
      place /= 10;
      ++pos;
    }
    if (pos == start) return std::unexpected(bad(text, "empty fraction"));
    fraction = duration_cast<system_clock::duration>(nanoseconds(nanos));
  }

  minutes offset{};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const auto oh = digits(text, pos + 1, 2);
    const auto om = digits(text, pos + 4, 2);
    // Minutes found at `pos` + 4 prove that the colon's position exists, so `om` is tested before
    // it is indexed.
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) {
      return std::unexpected(bad(text, "bad offset"));
    }
    offset = hours(*oh) + minutes(*om);
    // The sign covers hours and minutes together: "-03:30" is minus 210 minutes.
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::unexpected(bad(text, "missing offset"));
  }
  if (pos != text.size()) return std::unexpected(bad(text, "unexpected text after the offset"));

  // The offset is how far local time is ahead of UTC, so it is subtracted: 12:00:00+02:00 is
  // 10:00:00 UTC. This sum counts whole seconds; the fraction is added once the value has the
  // clock's precision.
  const auto local = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
  return SystemTime(local - offset) + fraction;
}

}  // namespace core
