// What a successful workspace tool call changed in the clinical workspace, and how to undo it.
#pragma once

#include <string_view>
#include <vector>

#include "core/json.h"
#include "run_report/outcome.h"

namespace run_report {

inline constexpr std::string_view kWorkspaceToolPrefix = "marrowlight_";
// Labels quote at most this many characters of the call's title or name.
inline constexpr std::size_t kWriteLabelChars = 60;

// The writes of one successful call of the workspace tool `tool_name` (with its prefix): none
// for other tools, for tools that only read and for the undo tool itself; for create_patients
// one per created patient; otherwise one, with an undo only when the created record's id is
// certain.
std::vector<WriteRecord> workspace_writes(std::string_view tool_name, const core::Json& input,
                                          std::string_view result);

}  // namespace run_report
