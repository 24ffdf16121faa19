// Rating every tool call the model asks for: a risk record for the approval gate and a one-line
// summary for the approval card, the cloud reviewer and the run log. Pure and total: a malformed
// input is rated as reading, because the tool itself refuses it and so does nothing.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "tool_policy/tool_meta.h"
#include "ui_snapshot/ui_action.h"
#include "ui_snapshot/ui_request.h"
#include "ui_tools/labels.h"

namespace tool_policy {

// Element reference ("e12") to the label of the element it names ("button \"Send\"").
using LabelsMap = ui_tools::LabelsMap;

// `browser_mode` is true when the run works in the agent's own browser window rather than on the
// user's screen.
Classified classify(std::string_view tool_name, const core::Json& input, bool browser_mode,
                    const LabelsMap& labels);

// An element-tool call whose input the caller already parsed (`request` is null when it did not
// parse); `classify` parses and comes here.
Classified classify_element_call(const ui_snapshot::UiRequest* request, const core::Json& input,
                                 bool browser_mode, const LabelsMap& labels);

Classified classify_browser_navigate(const core::Json& input);
Classified classify_bash(const core::Json& input);

ToolMeta ui_action_meta(const ui_snapshot::UiAction& action, Scope scope, const LabelsMap& labels);
std::string ui_action_summary(const ui_snapshot::UiAction& action, const LabelsMap& labels);

}  // namespace tool_policy
