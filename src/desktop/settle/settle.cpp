#include "settle/settle.h"

namespace settle {

SettleOutcome settle(const SettleTiming& timing,
                     const std::function<std::optional<computer::Frame>()>& capture,
                     core::Clock& clock, core::Clock::Instant start) {
  SettleOutcome outcome;
  clock.sleep_for(timing.initial_delay);
  // How long the last capture took: on a loaded machine a capture is slow, and a sample started
  // just before the limit would carry the settle that far past it.
  auto timed_capture = [&](Duration& took) {
    const auto before = clock.now();
    auto frame = capture();
    took = clock.now() - before;
    return frame;
  };
  Duration took{};
  outcome.frame = timed_capture(took);
  if (!outcome.frame) {
    outcome.elapsed = clock.now() - start;
    return outcome;
  }
  // A further sample is started only while one at the last capture's pace still ends within the
  // limit and one interval: with captures of no cost, exactly while the limit has not passed.
  while (clock.now() - start + took < timing.max_wait) {
    clock.sleep_for(timing.interval);
    auto next = timed_capture(took);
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
