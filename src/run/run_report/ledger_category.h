// Whether a tool result reports a failure, and which category of failure, read from its text
// alone.
#pragma once

#include <string_view>

#include "run_report/outcome.h"

namespace run_report {

// The element tools' step lines mark a failed step with this text.
inline constexpr std::string_view kFailedStepMarker = " → failed: ";

// A failure begins (after leading white space) with "Error", "Browser error" or "TTS error",
// exactly in that case, or has a line containing kFailedStepMarker.
bool is_failed_result(std::string_view result);

// ActionCategory::Ok for a result that is no failure; otherwise the category of the failed step
// lines (or of the first line when there are none), by the first phrase rule that matches.
ActionCategory categorize_result(std::string_view result);

}  // namespace run_report
