// The timing record of one loop iteration and the line the run prints for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace agent {

struct IterationPerf {
  using Duration = std::chrono::nanoseconds;

  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_creation_input_tokens = 0;
  std::uint32_t cache_read_input_tokens = 0;
  std::uint64_t iteration = 0;
  std::uint64_t actions = 0;
  std::uint64_t cloud_reviews = 0;
  Duration elapsed{};
  std::optional<Duration> first_event;
  std::optional<Duration> first_tool;
  std::uint64_t body_bytes = 0;
  Duration headers{};
  Duration stream_end{};
  Duration tools{};
  Duration settle{};
  Duration screenshot{};
  Duration save{};

  // "[perf] iter=3 t+1200ms body=12KB headers=..." with whole milliseconds, "-" for an absent
  // duration and the body in KiB. The cache-creation count is not printed.
  std::string log_line() const;
};

}  // namespace agent
