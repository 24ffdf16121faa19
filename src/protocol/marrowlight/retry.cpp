/*
 * Decides from a failure's class, the call's safety and the attempt number whether to send again
 * and after what pause; no state is kept.
 */
#include "marrowlight/retry.h"

namespace marrowlight {

bool should_retry(RetryClass retry, bool retry_safe, int attempt) {
  // Tested before the class, so even `always` stops at attempt 2.
  if (attempt >= kMaxAttempts - 1) return false;
  switch (retry) {
    case RetryClass::always:
      return true;
    case RetryClass::if_safe:
      return retry_safe;
    case RetryClass::never:
      return false;
  }
  return false;
}

std::chrono::milliseconds retry_delay(int attempt) {
  return attempt == 0 ? std::chrono::milliseconds(600) : std::chrono::milliseconds(1800);
}

RetryClass retry_class_for_status(unsigned status) {
  return (status == 502 || status == 503 || status == 504) ? RetryClass::if_safe
                                                           : RetryClass::never;
}

}  // namespace marrowlight
