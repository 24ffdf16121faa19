// How a run ended, what became of each action, and what a run changed in the clinical workspace:
// the vocabulary shared by the run loop, the run ledger and the front end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace run_report {

enum class RunOutcome { Completed, Partial, Blocked, NeedsUser, Stopped, StepLimit, Error };

// "completed", "partial", "blocked", "needs_user", "stopped", "step_limit", "error".
std::string_view wire_name(RunOutcome outcome);
// "Completed", "Partial", "Blocked", "NeedsUser", "Stopped", "StepLimit", "Error" (log lines only).
std::string_view diagnostic_name(RunOutcome outcome);

enum class ActionCategory {
  Ok,
  NeedsScreen,
  FillFailed,
  NotSignedIn,
  NoWindow,
  AppNotRunning,
  StaleRef,
  Network,
  Loop,
  BlockedBySite,
  Denied,
  InvalidInput,
  ToolError,
  Other,
};

std::string_view wire_name(ActionCategory category);

// How one write can be undone through the workspace tool "undo_computer_write".
struct Undo {
  std::string tool;  // workspace tool name without the "marrowlight_" prefix
  std::string id;    // the created record's id

  bool operator==(const Undo&) const = default;
};

// One change a run made in the clinical workspace.
struct WriteRecord {
  std::string tool;
  std::string label;
  std::optional<Undo> undo;

  bool operator==(const WriteRecord&) const = default;
};

// Payload of "agent:action-outcome".
struct ActionOutcome {
  std::string tool;
  bool ok = false;
  ActionCategory category = ActionCategory::Other;

  // `ok` follows the category: true exactly for ActionCategory::Ok.
  static ActionOutcome of(std::string tool, ActionCategory category);
};

// Payload of "agent:run-ended".
struct RunEnded {
  std::string conversation_id;
  RunOutcome outcome = RunOutcome::Completed;
  std::optional<std::string> reason;
  std::string summary;  // already shortened with truncate_summary
  std::vector<WriteRecord> writes;
};

inline constexpr std::string_view kRunEndedEvent = "agent:run-ended";
inline constexpr std::string_view kActionOutcomeEvent = "agent:action-outcome";

// Records as JSON objects with their members in declared order. An absent undo leaves its key
// out; an absent reason is written as null.
core::OrderedJson to_json(const Undo& undo);
core::OrderedJson to_json(const WriteRecord& write);
core::OrderedJson to_json(const ActionOutcome& outcome);
core::OrderedJson to_json(const RunEnded& ended);

// The run loop's end-of-run line without its area prefix:
// `Run ended: Blocked (Some("loop")), 2 write(s)`.
std::string run_ended_log_text(RunOutcome outcome, const std::optional<std::string>& reason,
                               std::size_t write_count);

}  // namespace run_report
