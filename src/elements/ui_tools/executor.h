// The element-tool steps every driver runs the same way: reading the target into a snapshot,
// running actions with a report line each and one retry when a reference went stale, reporting
// what changed, and deciding when a screenshot goes along. Written once over the driver concept.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ui_snapshot/snapshot.h"
#include "ui_snapshot/ui_action.h"
#include "ui_snapshot/ui_driver.h"
#include "ui_snapshot/ui_request.h"
#include "ui_tools/retarget.h"
#include "ui_tools/tool_output.h"

namespace ui_tools {

// When a snapshot request carries a screenshot.
enum class ShotPolicy { Always = 0, WhenThin = 1, Never = 2 };

inline constexpr std::string_view kSparseNote =
    "(Screenshot attached because the element list is sparse.)";

// The last snapshot an element call read, and the target it belongs to ("app:<pid>", "browser"):
// its references and labels mean something only for that target.
struct ObservationMemory {
  std::optional<ui_snapshot::Snapshot> snapshot;
  std::string target;

  // The snapshot when it was read from `target`.
  const ui_snapshot::Snapshot* of(std::string_view wanted) const {
    return snapshot && target == wanted ? &*snapshot : nullptr;
  }
};

// Thin: the target needs the screen, or fewer than 3 lines carry a reference.
bool is_thin(const ui_snapshot::Snapshot& snapshot);

// True when the outermost message names an unresolvable or vanished reference.
bool is_stale_reference(const core::Error& error);

// "2. click e5 → ok", "1. fill e3 \"x\" → ok (typed)", "3. select e9 \"A\" → failed: ...".
std::string step_line(std::size_t index, const ui_snapshot::UiAction& action,
                      const core::Result<std::string>& outcome);

template <ui_snapshot::UiDriver D>
boost::asio::awaitable<core::Result<UiToolOutput>> observe(
    D& driver, ObservationMemory& memory, std::string target,
    const ui_snapshot::SnapshotRequest& request, ShotPolicy policy) {
  // A driver that reads a target in parts reads what the request's page or search needs.
  auto reading = [&] {
    if constexpr (requires { driver.observe(request); })
      return driver.observe(request);
    else
      return driver.observe();
  }();
  auto snapshot = co_await std::move(reading);
  if (!snapshot) co_return std::unexpected(snapshot.error());
  UiToolOutput out;
  out.text = request.find ? snapshot->render_matches(*request.find, ui_snapshot::kMatchLimit)
                          : snapshot->render_page(request.page, ui_snapshot::kPageBudget);
  if (policy == ShotPolicy::Always) {
    auto shooting = driver.screenshot();
    auto shot = co_await std::move(shooting);
    if (shot)
      out.screenshot = std::move(*shot);
    else
      out.text += "\nScreenshot failed: " + shot.error().message();
  } else if (policy == ShotPolicy::WhenThin && is_thin(*snapshot)) {
    auto shooting = driver.screenshot();
    auto shot = co_await std::move(shooting);
    if (shot) {
      out.text += "\n" + std::string(kSparseNote);
      out.screenshot = std::move(*shot);
    }
  }
  memory.snapshot = std::move(*snapshot);
  memory.target = std::move(target);
  co_return out;
}

template <ui_snapshot::UiDriver D>
boost::asio::awaitable<UiToolOutput> run_actions(
    D& driver, ObservationMemory& memory, std::string target,
    const std::vector<ui_snapshot::UiAction>& actions) {
  // The references were written against the remembered snapshot, when it is this target's.
  std::optional<ui_snapshot::Snapshot> previous;
  if (const auto* remembered = memory.of(target)) previous = *remembered;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const ui_snapshot::UiAction& action = actions[i];
    auto performing = driver.perform(action);
    core::Result<std::string> outcome = co_await std::move(performing);
    if (!outcome && previous && is_stale_reference(outcome.error())) {
      auto reading = driver.observe();
      auto fresh = co_await std::move(reading);
      if (fresh) {
        if (auto moved = retargeted(action, *previous, *fresh)) {
          memory.snapshot = std::move(*fresh);
          memory.target = target;
          auto retrying = driver.perform(*moved);
          outcome = co_await std::move(retrying);
          lines.push_back(std::to_string(i + 1) + ". " + action.describe() +
                          " → the ref was stale; re-read the UI and retried as " +
                          moved->describe());
        }
      }
    }
    lines.push_back(step_line(i, action, outcome));
    if (!outcome) {
      if (std::size_t left = actions.size() - i - 1; left > 0)
        lines.push_back("Stopped at the first failure; " + std::to_string(left) +
                        " later step(s) not run.");
      break;
    }
  }
  UiToolOutput out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.text += "\n";
    out.text += lines[i];
  }
  // A driver that can tells when the app has handled the actions reads it then.
  auto reading = [&] {
    if constexpr (requires { driver.observe_settled(std::optional<ui_snapshot::Snapshot>()); }) {
      std::optional<ui_snapshot::Snapshot> seen;
      if (const auto* remembered = memory.of(target)) seen = *remembered;
      return driver.observe_settled(std::move(seen));
    } else {
      return driver.observe();
    }
  }();
  auto after = co_await std::move(reading);
  if (!after) {
    out.text += "\n\nCould not re-read the UI: " + after.error().message();
    co_return out;
  }
  out.text += "\n\n" + after->render_after_change(memory.of(target), ui_snapshot::kPageBudget);
  if (is_thin(*after)) {
    auto shooting = driver.screenshot();
    auto shot = co_await std::move(shooting);
    if (shot) {
      out.text += "\n" + std::string(kSparseNote);
      out.screenshot = std::move(*shot);
    }
  }
  memory.snapshot = std::move(*after);
  memory.target = std::move(target);
  co_return out;
}

}  // namespace ui_tools
