/*
 * Waits for the screen to come to rest by capturing until two frames in a row look alike, a
 * capture fails or time runs out, and returns the last frame it got.
 */
#include "settle/settle.h"

namespace settle {

SettleOutcome settle(const SettleTiming& timing,
                     const std::function<std::optional<computer::Frame>()>& capture,
                     core::Clock& clock, core::Clock::Instant start) {
  SettleOutcome outcome;
  clock.sleep_for(timing.initial_delay);
  outcome.frame = capture();
  if (!outcome.frame) {
    outcome.elapsed = clock.now() - start;
    return outcome;
  }
  // Time runs from the caller's `start`, so the initial delay counts towards max_wait.
  while (clock.now() - start < timing.max_wait) {
    clock.sleep_for(timing.interval);
    auto next = capture();
    if (!next) break;
    if (computer::frames_alike(*outcome.frame, *next)) {
      outcome.frame = std::move(next);
      outcome.settled = true;
      break;
    }
    outcome.frame = std::move(next);
  }
  outcome.elapsed = clock.now() - start;
  return outcome;
}

}  // namespace settle
