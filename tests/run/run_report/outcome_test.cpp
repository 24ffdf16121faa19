/*
 * Pins down the texts that leave the program at the end of a run: the names of outcomes and
 * categories, the JSON of the run and action records, and the closing log line. The comparisons
 * are on exact text, so a renamed value or a changed member order fails here.
 */
#include "run_report/outcome.h"

#include <gtest/gtest.h>

namespace {

using run_report::ActionCategory;
using run_report::RunOutcome;

TEST(RunOutcomeNames, WireAndDiagnosticNamesInDeclaredOrder) {
  struct Case {
    RunOutcome outcome;
    const char* wire;
    const char* diagnostic;
  };
  const Case cases[] = {
      {RunOutcome::Completed, "completed", "Completed"},
      {RunOutcome::Partial, "partial", "Partial"},
      {RunOutcome::Blocked, "blocked", "Blocked"},
      {RunOutcome::NeedsUser, "needs_user", "NeedsUser"},
      {RunOutcome::Stopped, "stopped", "Stopped"},
      {RunOutcome::StepLimit, "step_limit", "StepLimit"},
      {RunOutcome::Error, "error", "Error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_report::wire_name(c.outcome), c.wire);
    EXPECT_EQ(run_report::diagnostic_name(c.outcome), c.diagnostic);
  }
}

TEST(ActionCategoryNames, EveryCategoryHasItsWireName) {
  // The position in this list is the numeric value of the category, so inserting or moving an
  // enumerator shifts the names after it and fails the test.
  const char* expected[] = {"ok",          "needs_screen",
                            "fill_failed", "not_signed_in",
                            "no_window",   "app_not_running",
                            "stale_ref",   "network",
                            "loop",        "blocked_by_site",
                            "denied",      "invalid_input",
                            "tool_error",  "other"};
  // The bound repeats the length of the list above. A new category needs its name there and a
  // higher bound here, or it goes unchecked.
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(run_report::wire_name(static_cast<ActionCategory>(i)), expected[i]);
  }
}

TEST(RunReportJson, RecordsKeepDeclaredOrderAndAbsentMembers) {
  run_report::RunEnded ended;
  ended.conversation_id = "c-1";
  ended.outcome = RunOutcome::Blocked;
  ended.summary = "Done.";
  ended.writes = {
      {"create_task", "Created task “Call back”", run_report::Undo{"create_task", "t-9"}},
      {"update_note", "Updated note", std::nullopt},
  };
  // Two kinds of absence are written differently: a reason that is not set appears as null, while
  // a write without an undo leaves the member out.
  EXPECT_EQ(core::to_json_text(run_report::to_json(ended)),
            R"({"conversationId":"c-1","outcome":"blocked","reason":null,"summary":"Done.",)"
            R"("writes":[{"tool":"create_task","label":"Created task “Call back”",)"
            R"("undo":{"tool":"create_task","id":"t-9"}},)"
            R"({"tool":"update_note","label":"Updated note"}]})");

  // The same record is used again, so the members not touched here must come out as before. An
  // emptied list of writes is still written, as [].
  ended.reason = "loop";
  ended.writes.clear();
  EXPECT_EQ(core::to_json_text(run_report::to_json(ended)),
            R"({"conversationId":"c-1","outcome":"blocked","reason":"loop","summary":"Done.",)"
            R"("writes":[]})");
}

// The ok member is not passed in: ActionOutcome::of derives it from the category, so the two
// cannot disagree in a record made this way.
TEST(RunReportJson, ActionOutcomeOkFollowsTheCategory) {
  EXPECT_EQ(core::to_json_text(run_report::to_json(
                run_report::ActionOutcome::of("ui_act", ActionCategory::StaleRef))),
            R"({"tool":"ui_act","ok":false,"category":"stale_ref"})");
  EXPECT_EQ(core::to_json_text(
                run_report::to_json(run_report::ActionOutcome::of("computer", ActionCategory::Ok))),
            R"({"tool":"computer","ok":true,"category":"ok"})");
}

TEST(RunEndedLogText, NamesOutcomeReasonAndWriteCount) {
  // The outcome appears under its diagnostic name, not its wire name: StepLimit and not
  // step_limit. A reason is shown quoted inside Some(...), and a missing one as None.
  EXPECT_EQ(run_report::run_ended_log_text(RunOutcome::Blocked, "loop", 2),
            R"(Run ended: Blocked (Some("loop")), 2 write(s))");
  EXPECT_EQ(run_report::run_ended_log_text(RunOutcome::StepLimit, std::nullopt, 0),
            "Run ended: StepLimit (None), 0 write(s)");
}

}  // namespace
