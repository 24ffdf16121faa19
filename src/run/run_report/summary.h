// The texts a run ends with: the summary shown when the model gave none, the wrap-up request, the
// check for a final reply that admits unfinished work, and the shortening of summaries.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "run_report/outcome.h"

namespace run_report {

// Summaries are shortened to this many characters (Unicode scalar values) plus "…".
inline constexpr std::size_t kSummaryMaxChars = 4000;
// The fallback summary lists at most this many writes by name.
inline constexpr std::size_t kSummaryMaxListedWrites = 12;

// A label from a tool name: "create_task" gives "Create task".
std::string humanize(std::string_view name);

// Trimmed of surrounding white space; longer than kSummaryMaxChars characters, cut to that many
// and followed by "…".
std::string truncate_summary(std::string_view text);

// True when the model's final reply admits that something is left to do.
bool reports_unfinished_work(std::string_view text);

// The sentence both the fallback summary and the wrap-up prompt start with. The reason is
// compared exactly; an unknown reason counts as none.
std::string_view outcome_line(RunOutcome outcome, const std::optional<std::string>& reason);

// The summary when the model gave none: the outcome line, what was done so far, and (unless the
// run was stopped) how to continue.
std::string fallback_summary(RunOutcome outcome, const std::optional<std::string>& reason,
                             std::span<const WriteRecord> writes);

// The user text of the wrap-up call.
std::string wrap_up_prompt(RunOutcome outcome, const std::optional<std::string>& reason);

}  // namespace run_report
