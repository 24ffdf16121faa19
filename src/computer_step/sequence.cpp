/*
 * Runs a list of computer actions in order and reports how far it got, letting the screen settle
 * after each one performed. Captures, input and panel calls go to the blocking pool while the
 * coroutine waits. The run flag is shared with whoever stops the run and is looked at between
 * stages, so a stop ends the loop early but still passes through the closing step that releases
 * keys and ends the panels' passthrough. The references passed in must stay valid until the
 * coroutine finishes.
 */
#include "computer_step/sequence.h"

#include <fmt/core.h>

#include "agent/events.h"
#include "computer/frame.h"
#include "panels/panel.h"
#include "rt/blocking.h"
#include "rt/race.h"
#include "rt/time.h"

namespace computer_step {

namespace asio = boost::asio;

// A single action that succeeds adds no line, so the text is empty unless the screen stayed the
// same. failed_step counts from zero: a value of 1 with a total of 3 reads "step 2 of 3".
std::string SequenceOutcome::summary(std::size_t total) const {
  std::vector<std::string> lines;
  if (!error) {
    if (total >= 2) lines.push_back(fmt::format("Ran {} actions.", total));
  } else {
    lines.push_back(fmt::format("Error on step {} of {}: {}. Later steps were not run.",
                                failed_step + 1, total, *error));
  }
  if (screen_unchanged)
    lines.emplace_back("Note: the screen looks the same as before the last action.");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

namespace {

// Ends when the run is stopped (its flag cleared by the stop shortcut or the program's quit).
asio::awaitable<void> until_stopped(std::shared_ptr<std::atomic<bool>> running) {
  while (running->load(std::memory_order_acquire)) {
    auto pause = rt::sleep_real(std::chrono::milliseconds(50));
    co_await std::move(pause);
  }
}

// Lets go of what the call holds down however it ends: the last step, a failure, a stop, an
// exception, or the coroutine dropped at the program's exit.
struct HeldInput {
  // Holds its own copy of the control, so the release does not depend on the caller's. Copying the
  // guard is ruled out because each copy would release the keys when it dies.
  explicit HeldInput(computer::ComputerControl held) : control(std::move(held)) {}
  computer::ComputerControl control;
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  ~HeldInput() { control.release_held_keys(); }
};

// One sequence's context: the frames of every settle leave out the panels visible at its start.
struct Run {
  const SequenceParts& parts;
  const computer::ComputerControl& control;
  std::vector<platform::ScreenRect> masks;
  SequenceOutcome outcome;

  bool stopped() const { return parts.running && !parts.running->load(std::memory_order_acquire); }

  asio::awaitable<settle::SettleOutcome> settle_once(const settle::SettleTiming& timing) {
    auto desktop = parts.desktop;
    auto masks_copy = masks;
    auto running = parts.running;
    // The job takes copies and shared pointers, so it uses nothing that lives in this coroutine's
    // frame.
    auto work = [desktop, masks_copy, timing, running] {
      core::Clock& clock = desktop->clock();
      auto screen = desktop->screen();
      // A stop ends the settling at its next sample, as a failed capture does.
      auto capture = [&]() -> std::optional<computer::Frame> {
        if (running && !running->load(std::memory_order_acquire)) return std::nullopt;
        return computer::capture_frame(*screen, masks_copy);
      };
      return settle::settle(timing, capture, clock, clock.now());
    };
    try {
      auto settling = rt::blocking(*parts.runtime, std::move(work));
      auto settled = co_await std::move(settling);
      outcome.settle_time += settled.elapsed;
      co_return settled;
    } catch (const std::exception&) {
      // Settling is best effort: an exception yields a default outcome and adds no settle time,
      // and the sequence goes on.
      co_return settle::SettleOutcome{};
    }
  }

  // Only a clear yes counts as loading. No readiness check, a failed capture, a stop or a missing
  // answer all give false, so none of them prolongs the wait.
  asio::awaitable<bool> still_loading(const std::string& action) {
    if (!parts.readiness) co_return false;
    auto desktop = parts.desktop;
    auto look = [desktop]() -> std::optional<std::string> {
      auto shot = desktop->capture_observation(std::nullopt);
      if (!shot) return std::nullopt;
      return computer::downscale_jpeg_base64(*shot, 640, 400);
    };
    std::optional<std::string> small;
    try {
      auto looking = rt::blocking(*parts.runtime, std::move(look));
      small = co_await std::move(looking);
    } catch (const std::exception&) {
    }
    if (!small || stopped()) co_return false;
    auto asking = parts.readiness(action, std::move(*small));
    if (!parts.running) co_return co_await std::move(asking);
    // A stop does not wait for the answer.
    auto stopping = until_stopped(parts.running);
    // Whichever ends first decides. If the stop wins, answer holds no value and the result is
    // false.
    auto racing = rt::detail::race<rt::Stopped>(std::move(asking), std::move(stopping));
    auto answer = co_await std::move(racing);
    co_return answer.has_value() && *answer;
  }

  // The last frame the settling captured.
  asio::awaitable<std::optional<computer::Frame>> settle_after(
      const computer::ComputerAction& action, bool last, const settle::SettleTiming& timing) {
    const bool wait = action.action == "wait";
    // A middle step settles once and asks nothing, since the next action follows anyway. The last
    // step and every wait may settle up to kMaxSettleAttempts times.
    if (!last && !wait) {
      auto settling = settle_once(timing);
      auto once = co_await std::move(settling);
      co_return std::move(once.frame);
    }
    std::optional<computer::Frame> frame;
    for (int attempt = 0; attempt < kMaxSettleAttempts; ++attempt) {
      auto settling = settle_once(attempt == 0 ? timing : settle::kWaitTiming);
      auto settled = co_await std::move(settling);
      frame = std::move(settled.frame);
      if (stopped()) break;
      // A wait asks even when the screen is calm, because a still page may be loading. Another
      // last step asks only if it has a frame that had not settled; a calm screen ends the loop.
      const bool ask = wait || (frame && !settled.settled);
      if (!ask) break;
      ++outcome.readiness_questions;
      auto asking = still_loading(action.action);
      const bool loading = co_await std::move(asking);
      if (!loading) break;
    }
    co_return frame;
  }
};

// The order matters: a scroll that comes last still gets the scroll timing, not the last-step one.
const settle::SettleTiming& timing_for(const computer::ComputerAction& action, bool last) {
  if (action.action == "wait") return settle::kWaitTiming;
  if (action.action == "scroll") return settle::kScrollTiming;
  return last ? settle::kLastStepTiming : settle::kStepTiming;
}

}  // namespace

asio::awaitable<SequenceOutcome> run_sequence(
    const SequenceParts& parts, const computer::ComputerControl& control, bridge::EventSink& events,
    const std::vector<computer::ComputerAction>& actions) {
  auto desktop = parts.desktop;
  auto begin = [desktop] {
    auto set = desktop->panels();
    panels::begin_main_panel_passthrough(set);
    return panels::settle_masks(set);
  };
  auto beginning = rt::blocking(*parts.runtime, std::move(begin));
  std::vector<platform::ScreenRect> masks = co_await std::move(beginning);
  HeldInput held{control};
  Run run{parts, control, std::move(masks), {}};

  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (parts.running && !parts.running->load(std::memory_order_acquire)) break;
    const computer::ComputerAction& action = actions[i];
    (void)events.emit(agent::kActionEvent, agent::action_event(action.action, action.text));
    // Nothing is performed for these, but they count as done so that later step numbers stay
    // right. After a click followed by a screenshot, the click is not the last step, so no before
    // and after frames are compared.
    if (action.action == "screenshot" || action.action == "zoom") {
      ++run.outcome.failed_step;
      continue;
    }
    const bool last = i + 1 == actions.size();
    std::optional<computer::Frame> before;
    // The frame must be taken before the action runs. If the capture throws, before stays empty
    // and the comparison is skipped, while the action still runs.
    if (last && action.expects_visible_change()) {
      auto screen = desktop->screen();
      auto masks = run.masks;
      auto capture = [screen, masks] { return computer::capture_frame(*screen, masks); };
      try {
        auto capturing = rt::blocking(*parts.runtime, std::move(capture));
        before = co_await std::move(capturing);
      } catch (const std::exception&) {
      }
    }
    // A wait has no input to perform; the settling below is the wait.
    if (action.action != "wait") {
      auto perform = [control, action] { return control.perform_action(action); };
      std::optional<std::string> failure;
      try {
        auto performing = rt::blocking(*parts.runtime, std::move(perform));
        auto done = co_await std::move(performing);
        if (!done) failure = done.error().display();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (failure) {
        // Leaving before the increment keeps failed_step on the action that failed.
        run.outcome.error = std::move(failure);
        break;
      }
    }
    ++run.outcome.failed_step;
    if (run.stopped()) break;
    auto settling = run.settle_after(action, last, timing_for(action, last));
    auto after = co_await std::move(settling);
    if (before && after) run.outcome.screen_unchanged = computer::frames_alike(*before, *after);
  }

  // Reached after a stop or a failed action as well as after the last step. The guard's destructor
  // releases the keys once more afterwards.
  auto end = [desktop, control] {
    control.release_held_keys();
    panels::end_main_panel_passthrough(desktop->panels());
  };
  auto ending = rt::blocking(*parts.runtime, std::move(end));
  co_await std::move(ending);
  co_return std::move(run.outcome);
}

}  // namespace computer_step
