// What the model is told about the element tools: their definitions and the system-prompt
// paragraph on how to work with elements. Both depend only on the run mode (and, for the
// paragraph, on whether the user chose Auto).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/mode.h"
#include "core/json.h"

namespace api {

// The four definitions, in this order: ui_snapshot, ui_act, fill_fields, ui_batch. The modes
// differ only in the description of the `app` property, whose example is `example_app` (a
// desktop entry id of this computer; no example when empty).
std::vector<core::Json> element_tool_definitions(AgentMode mode, std::string_view example_app);

// The input schema of one element action (ui_act's input without `app`; ui_batch's items).
core::Json element_action_schema();

// The element paragraph of the system prompt. In browser mode it names `example_app` as the
// example of an app (none when empty) and ends with the sentence on what to do when a step
// needs the screen, which depends on the Auto flag.
std::string element_prompt(AgentMode mode, bool auto_mode, std::string_view example_app);

// True exactly for the four element-tool names.
bool is_element_tool(std::string_view tool_name);

}  // namespace api
