/*
 * Turns one iteration's timings and counts into a single log line, cutting durations to whole
 * milliseconds first.
 */
#include "agent/perf.h"

#include <fmt/core.h>

namespace agent {
namespace {

// Cuts towards zero and does not round: 1,999,999 ns gives 1.
long long whole_ms(IterationPerf::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::string optional_ms(const std::optional<IterationPerf::Duration>& d) {
  return d ? std::to_string(whole_ms(*d)) : std::string("-");
}

}  // namespace

std::string IterationPerf::log_line() const {
  // Values fill the placeholders by position, so both lists must change together. The shift
  // divides by 1024 and drops the rest: 12,800 bytes print as 12KB.
  return fmt::format(
      "[perf] iter={} t+{}ms body={}KB headers={}ms first_event={}ms first_tool={}ms "
      "stream_end={}ms in={} cached={} out={} tools={}ms actions={} settle={}ms cloud_review={} "
      "screenshot={}ms save={}ms",
      iteration, whole_ms(elapsed), body_bytes >> 10, whole_ms(headers), optional_ms(first_event),
      optional_ms(first_tool), whole_ms(stream_end), input_tokens, cache_read_input_tokens,
      output_tokens, whole_ms(tools), actions, whole_ms(settle), cloud_reviews,
      whole_ms(screenshot), whole_ms(save));
}

}  // namespace agent
