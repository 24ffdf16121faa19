// Which failed workspace requests may be sent again, and how long to wait before doing so.
#pragma once

#include <chrono>
#include <string>

namespace marrowlight {

enum class RetryClass {
  always,   // nothing reached the server (the connection was never made)
  if_safe,  // the server may have acted: only calls that merely read are sent again
  never,
};

struct RpcFailure {
  std::string text;
  RetryClass retry = RetryClass::never;
  bool operator==(const RpcFailure&) const = default;
};

// Three attempts at most, numbered 0, 1, 2.
inline constexpr int kMaxAttempts = 3;

// Whether attempt `attempt` (0-based) that failed with `retry` is followed by another.
bool should_retry(RetryClass retry, bool retry_safe, int attempt);

// The pause after failed attempt 0 and after failed attempt 1.
std::chrono::milliseconds retry_delay(int attempt);

// The retry class of a reply status outside 200 to 299: gateway failures (502, 503, 504) may
// be retried for safe calls; every other status never is.
RetryClass retry_class_for_status(unsigned status);

}  // namespace marrowlight
