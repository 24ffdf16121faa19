// Risk records of the clinical workspace tools, from a fixed table of tool names.
#pragma once

#include <string_view>

#include "core/json.h"
#include "tool_policy/tool_meta.h"

namespace tool_policy {

// `name` is the tool name without its "marrowlight_" prefix. Summary: the name in words with a
// capital ("Create patient"), and " to " with the recipient when the input has a "to" text.
Classified classify_marrowlight(std::string_view name, const core::Json& input);

// True for the workspace tools that only read, which are safe to retry.
bool is_read_only_marrowlight_tool(std::string_view name);

}  // namespace tool_policy
