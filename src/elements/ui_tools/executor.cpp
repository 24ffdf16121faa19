/*
 * Holds the plain helpers behind observe and run_actions: whether a snapshot is too sparse to go
 * without a picture, whether an error calls for a re-read and retry, and how a step is reported.
 */
#include "ui_tools/executor.h"

#include <algorithm>

namespace ui_tools {

bool is_thin(const ui_snapshot::Snapshot& snapshot) {
  if (snapshot.needs_screen || snapshot.nodes.empty()) return true;
  auto with_ref =
      std::count_if(snapshot.nodes.begin(), snapshot.nodes.end(),
                    [](const ui_snapshot::UiNode& node) { return node.ref.has_value(); });
  // Two references are still thin, three are not.
  return with_ref < 3;
}

bool is_stale_reference(const core::Error& error) {
  // The outermost message: the last context line added on the way up, else the message itself.
  const std::string& outer = error.context().empty() ? error.message() : error.context().back();
  // The test is on wording, so these phrases must stay in step with the drivers' messages, or
  // run_actions stops retrying.
  return outer.find("unknown ref") != std::string::npos ||
         outer.find("no longer exists") != std::string::npos;
}

std::string step_line(std::size_t index, const ui_snapshot::UiAction& action,
                      const core::Result<std::string>& outcome) {
  std::string line = std::to_string(index + 1) + ". " + action.describe();
  if (!outcome) return line + " → failed: " + outcome.error().message();
  if (outcome->empty()) return line + " → ok";
  return line + " → ok (" + *outcome + ")";
}

}  // namespace ui_tools
