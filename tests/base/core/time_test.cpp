/*
 * Checks how core formats and parses RFC 3339 time stamps: UTC output in seconds or milliseconds,
 * input with offsets and fractions, refusal of malformed text, and a round trip through both.
 * Expected times come from at(), which builds them from calendar fields, so they do not depend on
 * the parser.
 */
#include "core/time.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// Adds the time of day to midnight UTC of the date. Nothing is range-checked, so callers must pass
// a real date.
core::SystemTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year(y) / mo / d} + hours(h) + minutes(mi) + seconds(s);
}

TEST(Rfc3339, FormatsUtcWithAndWithoutFraction) {
  // This is 250.999 ms: the output must be cut to .250 and not rounded to .251.
  const auto t = at(2026, 1, 2, 3, 4, 5) + microseconds(250'999);
  EXPECT_EQ(core::format_rfc3339_seconds(t), "2026-01-02T03:04:05Z");
  EXPECT_EQ(core::format_rfc3339_millis(t), "2026-01-02T03:04:05.250Z");
  EXPECT_EQ(core::format_rfc3339_millis(at(2024, 2, 29, 23, 59, 59)), "2024-02-29T23:59:59.000Z");
  EXPECT_EQ(core::format_rfc3339_seconds(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // Before the epoch the fraction still counts forward from the whole second below.
  EXPECT_EQ(core::format_rfc3339_millis(system_clock::time_point{} - milliseconds(1)),
            "1969-12-31T23:59:59.999Z");
}

TEST(Rfc3339, ParsesOffsetsAndFractions) {
  struct Case {
    const char* text;
    core::SystemTime expected;
  };
  const auto base = at(2026, 1, 2, 3, 4, 5);
  // Digits after the ninth are dropped, so the tenth digit of .1234567891 changes nothing. The
  // offset is subtracted to reach UTC: 05:34:05+02:30 is 03:04:05Z, and 22:04:05-05:00 on 1
  // January is 03:04:05Z on the 2nd.
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", base},
      {"2026-01-02t03:04:05z", base},
      {"2026-01-02T03:04:05.5Z", base + milliseconds(500)},
      {"2026-01-02T03:04:05.123456789Z", base + nanoseconds(123456789)},
      {"2026-01-02T03:04:05.1234567891Z", base + nanoseconds(123456789)},
      {"2026-01-02T05:34:05+02:30", base},
      {"2026-01-01T22:04:05-05:00", base},
      {"2026-01-02T03:04:05-00:00", base},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      {"1969-12-31T23:59:59Z", system_clock::time_point{} - seconds(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = core::parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(Rfc3339, RefusesBadInput) {
  // Dates must exist in the calendar: 2025 has no 29 February and April no 31st. A leap second,
  // :60, is refused too, as are spaces around the text and a sign in place of a digit.
  for (const char* text : {"",
                           "2026-01-02",
                           "2026-01-02T03:04:05",
                           "2026-01-02 03:04:05Z",
                           "2026-1-02T03:04:05Z",
                           "2026-01-02T03:04Z",
                           "2026-13-02T03:04:05Z",
                           "2025-02-29T03:04:05Z",
                           "2026-04-31T03:04:05Z",
                           "2026-01-02T24:00:00Z",
                           "2026-01-02T03:60:05Z",
                           "2026-01-02T03:04:61Z",
                           "2026-12-31T23:59:60Z",
                           "2026-01-02T03:04:05.Z",
                           "2026-01-02T03:04:05+0200",
                           "2026-01-02T03:04:05+24:00",
                           "2026-01-02T03:04:05+02",
                           "2026-01-02T03:04:05ZZ",
                           "2026-01-02T03:04:05Z ",
                           " 2026-01-02T03:04:05Z",
                           "+026-01-02T03:04:05Z",
                           "2026-01-02T03:04:05UTC"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(core::parse_rfc3339(text));
  }
  EXPECT_EQ(core::parse_rfc3339("2026-01-02T03:04:05").error().message(),
            "invalid RFC 3339 time stamp \"2026-01-02T03:04:05\": missing offset");
}

TEST(Rfc3339, RoundTrip) {
  // The fraction is whole milliseconds, so the millisecond format loses nothing, while the seconds
  // format drops all 42 of them.
  const auto t = at(2031, 7, 15, 12, 0, 1) + milliseconds(42);
  EXPECT_EQ(core::parse_rfc3339(core::format_rfc3339_millis(t)).value(), t);
  EXPECT_EQ(core::parse_rfc3339(core::format_rfc3339_seconds(t)).value(), t - milliseconds(42));
}

}  // namespace
