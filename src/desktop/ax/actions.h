// Carrying out one element action on a native app: the app's own accessibility actions and
// writes first, then keys and pointer events addressed to the app, with the effect read back
// where it can be. Every text is worded for the model: what happened and what to do next.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ax/app_target.h"
#include "ax/desktop.h"
#include "ax/driver.h"
#include "ax/snapshot.h"
#include "core/error.h"
#include "platform/process_input.h"
#include "ui_snapshot/ui_action.h"

namespace ax {

// Most pages one scroll action moves; a larger count is capped here.
inline constexpr std::uint32_t kMaxScrollPages = 50;

struct ActionInput {
  platform::ProcessInput& input;
  // The run's running flag: cleared when the run is stopped; checked between repeated steps.
  std::shared_ptr<const std::atomic<bool>> running;
};

// The action with the session's references. Runs on the blocking pool under the session lock.
core::Result<std::string> perform_action(Desktop& desktop, AxState& state, const AppTarget& target,
                                         const ui_snapshot::UiAction& action, bool computer_mode,
                                         const ActionInput& input);

// perform_action bound to the app's input, for AxDriver. The input outlives every driver.
PerformAction action_performer(platform::ProcessInput& input,
                               std::shared_ptr<const std::atomic<bool>> running);

// The first of AXPress, AXConfirm, AXPick, AXOpen the element offers: nothing when none, else
// the action's result.
std::optional<core::Result<void>> press_any(platform::Accessibility& accessibility,
                                            const AxElement& element);

// The first element whose label matches `wanted` ("..." read as "…", trimmed, case ignored):
// an equal label first, then one that contains it.
std::optional<AxElement> find_labeled(platform::Accessibility& accessibility,
                                      const std::vector<AxElement>& items, std::string_view wanted);

// The non-empty labels, at most 30, joined with " | ".
std::string labels(platform::Accessibility& accessibility, const std::vector<AxElement>& items);

// The items of the element's menu: a menu's own children (its submenus among them), else the
// children of the menu below it.
std::vector<AxElement> menu_items(platform::Accessibility& accessibility, const AxElement& element);

}  // namespace ax
