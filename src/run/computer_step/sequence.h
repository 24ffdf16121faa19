// The steps of one computer call run one after another: each performed on the blocking pool, the
// screen let settle after it, the last one (or a "wait") waited on until the screen looks ready,
// and what happened summed up for the model.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/event_sink.h"
#include "computer/action.h"
#include "computer/control.h"
#include "computer_step/screen_desktop.h"
#include "rt/runtime.h"
#include "settle/settle.h"

namespace computer_step {

struct SequenceOutcome {
  std::optional<std::string> error;  // the failing step's error, as displayed
  std::chrono::nanoseconds settle_time{};
  std::uint64_t failed_step = 0;  // the steps run; with an error, the failing step's index
  std::uint64_t readiness_questions = 0;
  bool screen_unchanged = false;  // the last step should have changed the screen and did not

  // "Ran 3 actions.", "Error on step 2 of 3: …. Later steps were not run." and the note on an
  // unchanged screen, one per line; empty for one step that went well.
  std::string summary(std::size_t total) const;
};

// At most this many settle attempts after the last step or a "wait".
inline constexpr int kMaxSettleAttempts = 4;

// How long the sequence waits for work whose time the machine's load decides, not the step: a
// loaded or stalled X server makes a capture slow, a busy main thread the panels. Past these the
// sequence goes on as it does after a failure of that work (a capture that failed, a screen that
// counts as ready), and a settle left running takes no further samples.
struct SequenceLimits {
  // The frame before the last step; also what a settle may run past its bound to finish the
  // capture in flight.
  std::chrono::steady_clock::duration capture = std::chrono::milliseconds(250);
  // The readiness picture: the screen without the program's panels, made smaller.
  std::chrono::steady_clock::duration picture = std::chrono::seconds(1);
  // Switching the main panel's click-through on the main thread (and letting held keys go).
  std::chrono::steady_clock::duration panels = std::chrono::milliseconds(500);
};

// Whether the screen after the named action still loads; it is given the action's name and a
// 640 by 400 Base64 JPEG of the screen. Any failure means ready.
using ReadinessQuestion =
    std::function<boost::asio::awaitable<bool>(std::string action, std::string screenshot)>;

struct SequenceParts {
  rt::Runtime* runtime = nullptr;
  std::shared_ptr<ScreenDesktop> desktop;
  ReadinessQuestion readiness;
  // Cleared by a stop: no further step starts.
  std::shared_ptr<std::atomic<bool>> running;
  SequenceLimits limits;
};

// Emits "agent:action" before each step. Held keys are released and the main panel takes clicks
// again at the end, also after a failure or a stop.
boost::asio::awaitable<SequenceOutcome> run_sequence(
    const SequenceParts& parts, const computer::ComputerControl& control, bridge::EventSink& events,
    const std::vector<computer::ComputerAction>& actions);

}  // namespace computer_step
