#include "computer_step/sequence.h"

#include <fmt/core.h>

#include <mutex>

#include "agent_events/events.h"
#include "computer/frame.h"
#include "panels/panel.h"
#include "rt/blocking.h"
#include "rt/race.h"
#include "rt/time.h"

namespace computer_step {

namespace asio = boost::asio;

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
    // Set when the settle is no longer waited for: it then takes no further samples, so it
    // does not hold the screen while the next step runs.
    auto given_up = std::make_shared<std::atomic<bool>>(false);
    auto running = parts.running;
    auto work = [desktop, masks_copy, timing, given_up, running] {
      core::Clock& clock = desktop->clock();
      auto screen = desktop->screen();
      // A stop ends the settling at its next sample, as a failed capture does.
      auto capture = [&]() -> std::optional<computer::Frame> {
        if (given_up->load()) return std::nullopt;
        if (running && !running->load(std::memory_order_acquire)) return std::nullopt;
        return computer::capture_frame(*screen, masks_copy);
      };
      return settle::settle(timing, capture, clock, clock.now());
    };
    core::Clock& clock = desktop->clock();
    const auto started = clock.now();
    std::expected<settle::SettleOutcome, rt::TimedOut> settled = std::unexpected(rt::TimedOut{});
    try {
      auto job = rt::blocking(*parts.runtime, std::move(work));
      auto settling =
          rt::with_timeout(settle::bound(timing) + parts.limits.capture, std::move(job));
      settled = co_await std::move(settling);
    } catch (const std::exception&) {
      co_return settle::SettleOutcome{};
    }
    if (!settled) {
      given_up->store(true);
      // A capture that did not come back in time: as a failed capture, with no frame.
      settle::SettleOutcome late;
      late.elapsed = clock.now() - started;
      outcome.settle_time += late.elapsed;
      co_return late;
    }
    outcome.settle_time += settled->elapsed;
    co_return std::move(*settled);
  }

  // A blocking job waited for at most `limit`; nothing when it failed or took longer.
  template <class Fn>
  asio::awaitable<std::optional<std::invoke_result_t<Fn&>>> within(
      std::chrono::steady_clock::duration limit, Fn fn) {
    try {
      auto job = rt::blocking(*parts.runtime, std::move(fn));
      auto waiting = rt::with_timeout(limit, std::move(job));
      auto done = co_await std::move(waiting);
      if (done) co_return std::move(*done);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
  }

  asio::awaitable<bool> still_loading(const std::string& action) {
    if (!parts.readiness) co_return false;
    auto desktop = parts.desktop;
    auto look = [desktop]() -> std::optional<std::string> {
      auto shot = desktop->capture_observation(std::nullopt);
      if (!shot) return std::nullopt;
      return computer::downscale_jpeg_base64(*shot, 640, 400);
    };
    // No picture in time counts as a failed one: the screen is ready.
    auto looking = within(parts.limits.picture, std::move(look));
    std::optional<std::optional<std::string>> small = co_await std::move(looking);
    if (!small || !*small || stopped()) co_return false;
    auto asking = parts.readiness(action, std::move(**small));
    if (!parts.running) co_return co_await std::move(asking);
    // A stop does not wait for the answer.
    auto stopping = until_stopped(parts.running);
    auto racing = rt::detail::race<rt::Stopped>(std::move(asking), std::move(stopping));
    auto answer = co_await std::move(racing);
    co_return answer.has_value() && *answer;
  }

  // The last frame the settling captured.
  asio::awaitable<std::optional<computer::Frame>> settle_after(
      const computer::ComputerAction& action, bool last, const settle::SettleTiming& timing) {
    const bool wait = action.action == "wait";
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

// The step as its card shows it; null when it cannot be written.
core::Json step_payload(const computer::ComputerAction& action) {
  std::optional<core::Json> written;
  try {
    written = action.write();
  } catch (const std::exception&) {
  }
  return agent_events::action_payload_from(std::move(written));
}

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
  // The main panel's click-through goes on at the start and off at the end, in that order also
  // when the start was not waited for and the main thread gets to it late: a late start finds
  // the sequence ended and leaves the panel alone.
  struct Passthrough {
    std::mutex mutex;
    bool ended = false;
  };
  auto passthrough = std::make_shared<Passthrough>();
  auto begin = [desktop, passthrough] {
    auto set = desktop->panels();
    {
      std::lock_guard lock(passthrough->mutex);
      if (passthrough->ended) return std::vector<platform::ScreenRect>{};
      panels::begin_main_panel_passthrough(set);
    }
    return panels::settle_masks(set);
  };
  HeldInput held{control};
  Run run{parts, control, {}, {}};
  // A main thread too busy to answer in time leaves the panel as it is and nothing masked.
  auto beginning = run.within(parts.limits.panels, std::move(begin));
  run.masks = (co_await std::move(beginning)).value_or(std::vector<platform::ScreenRect>{});

  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (parts.running && !parts.running->load(std::memory_order_acquire)) break;
    const computer::ComputerAction& action = actions[i];
    // Each step is a card of its own in the window (and counts as one screen action there),
    // emitted only once the step is really about to run.
    agent_events::emit_tool(events, "computer", step_payload(action));
    (void)events.emit(agent_events::kActionEvent,
                      agent_events::action_event(action.action, action.text));
    if (action.action == "screenshot" || action.action == "zoom") {
      ++run.outcome.failed_step;
      continue;
    }
    const bool last = i + 1 == actions.size();
    // Whether the last step changed the screen is judged on what the model receives: the
    // encoded screenshot, without the program's panels. A sample grid of the screen
    // misses a small change (a tick in a check box), and masking the panels' rectangles would
    // hide a change below them (the panel lets clicks and keys through).
    auto model_view = [desktop] {
      return panels::capture_model_view_excluding(desktop->panels(), desktop->screen(),
                                                  desktop->clock());
    };
    const auto model_view_limit = parts.limits.capture + parts.limits.panels;
    std::optional<std::string> before;
    if (last && action.expects_visible_change()) {
      auto capturing = run.within(model_view_limit, model_view);
      before = (co_await std::move(capturing)).value_or(std::nullopt);
    }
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
        run.outcome.error = std::move(failure);
        break;
      }
    }
    ++run.outcome.failed_step;
    if (run.stopped()) break;
    auto settling = run.settle_after(action, last, timing_for(action, last));
    auto settled = co_await std::move(settling);
    if (!before || !settled) continue;
    auto capturing = run.within(model_view_limit, model_view);
    auto after = (co_await std::move(capturing)).value_or(std::nullopt);
    if (after) run.outcome.screen_unchanged = *before == *after;
  }

  // The keys go first, so that a busy main thread never keeps them down; past the limit the
  // panel takes clicks again as soon as the main thread gets to it.
  auto end = [desktop, control, passthrough] {
    control.release_held_keys();
    std::lock_guard lock(passthrough->mutex);
    passthrough->ended = true;
    panels::end_main_panel_passthrough(desktop->panels());
    return true;
  };
  auto ending = run.within(parts.limits.panels, std::move(end));
  (void)co_await std::move(ending);
  co_return std::move(run.outcome);
}

}  // namespace computer_step
