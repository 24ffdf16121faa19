/*
 * Turns outcomes, actions and writes into the names, JSON objects and log text that describe a
 * run. Enum values serve as indexes into constant name tables, and the to_json overloads build on
 * those names and on one another: a run's object holds its writes, and a write holds its undo.
 */
#include "run_report/outcome.h"
#include "core/debug_text.h"

#include <fmt/core.h>

#include <array>

namespace run_report {
namespace {

struct OutcomeNames {
  std::string_view wire;
  std::string_view diagnostic;
};

// The enum's value is the index, so the rows must keep the declared order of RunOutcome: Blocked
// is 2 and picks the third row. A new outcome needs its row at the same place.
constexpr std::array<OutcomeNames, 7> kOutcomeNames{{
    {"completed", "Completed"},
    {"partial", "Partial"},
    {"blocked", "Blocked"},
    {"needs_user", "NeedsUser"},
    {"stopped", "Stopped"},
    {"step_limit", "StepLimit"},
    {"error", "Error"},
}};

// Indexed by ActionCategory in the same way: StaleRef is 6 and picks "stale_ref". Too few names
// would still compile and leave empty texts at the end.
constexpr std::array<std::string_view, 14> kCategoryNames{
    "ok",         "needs_screen", "fill_failed", "not_signed_in",   "no_window", "app_not_running",
    "stale_ref",  "network",      "loop",        "blocked_by_site", "denied",    "invalid_input",
    "tool_error", "other",
};

}  // namespace

// The index is not checked, so the value must be one of the declared enumerators.
std::string_view wire_name(RunOutcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)].wire;
}

std::string_view diagnostic_name(RunOutcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)].diagnostic;
}

std::string_view wire_name(ActionCategory category) {
  return kCategoryNames[static_cast<std::size_t>(category)];
}

ActionOutcome ActionOutcome::of(std::string tool, ActionCategory category) {
  return ActionOutcome{std::move(tool), category == ActionCategory::Ok, category};
}

core::OrderedJson to_json(const Undo& undo) {
  core::OrderedJson out = core::OrderedJson::object();
  out["tool"] = undo.tool;
  out["id"] = undo.id;
  return out;
}

core::OrderedJson to_json(const WriteRecord& write) {
  core::OrderedJson out = core::OrderedJson::object();
  out["tool"] = write.tool;
  out["label"] = write.label;
  if (write.undo) out["undo"] = to_json(*write.undo);
  return out;
}

core::OrderedJson to_json(const ActionOutcome& outcome) {
  core::OrderedJson out = core::OrderedJson::object();
  out["tool"] = outcome.tool;
  out["ok"] = outcome.ok;
  out["category"] = std::string(wire_name(outcome.category));
  return out;
}

core::OrderedJson to_json(const RunEnded& ended) {
  core::OrderedJson out = core::OrderedJson::object();
  out["conversationId"] = ended.conversation_id;
  out["outcome"] = std::string(wire_name(ended.outcome));
  // Both arms are wrapped in OrderedJson because a string and nullptr have no common type for the
  // conditional.
  out["reason"] = ended.reason ? core::OrderedJson(*ended.reason) : core::OrderedJson(nullptr);
  out["summary"] = ended.summary;
  core::OrderedJson writes = core::OrderedJson::array();
  for (const auto& write : ended.writes)
    writes.push_back(to_json(write));
  out["writes"] = std::move(writes);
  return out;
}

std::string run_ended_log_text(RunOutcome outcome, const std::optional<std::string>& reason,
                               std::size_t write_count) {
  // Without a reason the line reads `Run ended: Completed (None), 0 write(s)`.
  std::string reason_text =
      reason ? "Some(" + core::debug_quoted(*reason) + ")" : std::string("None");
  return fmt::format("Run ended: {} ({}), {} write(s)", diagnostic_name(outcome), reason_text,
                     write_count);
}

}  // namespace run_report
