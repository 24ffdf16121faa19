// Rating calls of the computer tool (screenshots, clicks, typing, keys) step by step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "tool_policy/tool_meta.h"

namespace tool_policy {

// The fields of one computer step that the rating reads.
struct ComputerStep {
  std::string action;
  std::optional<std::string> text;
  std::optional<std::pair<std::int32_t, std::int32_t>> coordinate;
};

// The steps of one computer call: the input itself, or the steps of its non-empty "actions"
// list. Refuses what the computer tool refuses: a field of the wrong type (null means absent)
// and a step without an action.
core::Result<std::vector<ComputerStep>> read_computer_steps(const core::Json& input);

ToolMeta computer_action_meta(const ComputerStep& step);
// "left click at (640, 412)", "type \"hello\"".
std::string computer_action_summary(const ComputerStep& step);

Classified classify_computer(const core::Json& input);

}  // namespace tool_policy
