// Waiting until the screen stops changing: samples of the screen taken at intervals until two
// in a row are alike or a time limit passes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "computer/frame.h"
#include "core/clock.h"

namespace settle {

using Duration = core::Clock::Duration;

struct SettleTiming {
  Duration initial_delay{};  // before the first sample
  Duration interval{};       // before each further sample
  Duration max_wait{};       // no sample is started once this long has passed since the start
};

// The longest a settle with `timing` lasts when its captures keep their pace: its limit and one
// interval.
constexpr Duration bound(const SettleTiming& timing) {
  return timing.max_wait + timing.interval;
}

using namespace std::chrono_literals;
// After a step that is neither the last nor a "wait" nor a "scroll".
inline constexpr SettleTiming kStepTiming{50ms, 50ms, 500ms};
inline constexpr SettleTiming kScrollTiming{100ms, 60ms, 400ms};
// After the last step of a sequence.
inline constexpr SettleTiming kLastStepTiming{150ms, 60ms, 800ms};
// For a "wait" step, and for every later attempt of waiting until the screen is ready.
inline constexpr SettleTiming kWaitTiming{300ms, 100ms, 1500ms};

struct SettleOutcome {
  std::optional<computer::Frame> frame;  // the last frame captured
  Duration elapsed{};
  bool settled = false;  // two consecutive frames were alike
};

// Blocking. `capture` gives a frame or nothing; a failed capture ends the settling, not settled,
// with the last good frame. No sample is started that, taking as long as the capture before it,
// would end past `bound(timing)`.
SettleOutcome settle(const SettleTiming& timing,
                     const std::function<std::optional<computer::Frame>()>& capture,
                     core::Clock& clock, core::Clock::Instant start);

}  // namespace settle
