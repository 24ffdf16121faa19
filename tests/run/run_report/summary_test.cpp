/*
 * Pins the exact text run_report builds when a run ends: labels made from tool names, trimmed and
 * cut summaries, the detection of unfinished work, the fallback summary and the wrap-up prompt.
 * The fallback summary opens with the outcome line and the prompt puts the same line after
 * "[System] ", so rewording that line breaks several tests at once. The table tests use non-fatal
 * checks, so one failing row doesn't hide the others.
 */
#include "run_report/summary.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace {

using run_report::RunOutcome;

// Numbering starts at 1, so n = 2 gives "Task 1" and "Task 2", the names the expected check-mark
// lines repeat. The third field of each record stays empty.
std::vector<run_report::WriteRecord> writes_named(int n) {
  std::vector<run_report::WriteRecord> writes;
  for (int i = 1; i <= n; ++i)
    writes.push_back({"create_task", "Task " + std::to_string(i), {}});
  return writes;
}

TEST(Humanize, ReplacesUnderscoresAndUpperCasesTheFirstCharacter) {
  struct Case {
    const char* name;
    const char* label;
  };
  // Only the first character changes case: in "ßtraße_x" the leading ß becomes SS while the later
  // one stays. In "_private" the first character turns into a space, which has no upper case, so
  // the p stays small.
  const Case cases[] = {
      {"create_task", "Create task"}, {"assign_fax", "Assign fax"},
      {"_private", " private"},       {"", ""},
      {"ßtraße_x", "SStraße x"},  // full upper-casing can grow the first character
      {"éclair", "Éclair"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_report::humanize(c.name), c.label) << c.name;
}

TEST(TruncateSummary, TrimsThenCutsAfter4000Characters) {
  std::string exact(4000, 'a');
  // The input has 4005 characters but exactly 4000 once its blanks are gone, so it must come back
  // without an ellipsis. Cutting before trimming would fail here.
  EXPECT_EQ(run_report::truncate_summary("  \n" + exact + " \t"), exact);

  std::string over(4001, 'a');
  EXPECT_EQ(run_report::truncate_summary(over), exact + "…");

  // Multi-byte characters are counted as characters and never split.
  std::string accented;
  // Alternates 4-byte and 2-byte characters, so the first 4000 characters take 12000 bytes and a
  // limit counted in bytes would cut far too early.
  for (int i = 0; i < 4001; ++i)
    accented += (i % 2 ? "é" : "😀");
  std::string cut = run_report::truncate_summary(accented);
  // 4000 kept characters plus the ellipsis, which comes on top of the limit.
  EXPECT_EQ(core::scalar_count(cut), 4001u);
  EXPECT_TRUE(core::is_valid_utf8(cut));
  EXPECT_EQ(cut, std::string(core::take_scalars(accented, 4000)) + "…");

  EXPECT_EQ(run_report::truncate_summary(""), "");
  // Trimming covers Unicode blanks too, here a no-break space and an ideographic space.
  EXPECT_EQ(run_report::truncate_summary("\u00a0 done \u3000"), "done");
}

TEST(ReportsUnfinishedWork, MatchesThePhrasesCaseInsensitively) {
  struct Case {
    const char* text;
    bool unfinished;
  };
  // The colon decides for the "not done" phrases: "Not done yet: call" counts as unfinished, "Not
  // done yet, but soon" does not.
  const Case cases[] = {
      {"✓ Task made\nNOT DONE: the fax", true},
      {"I couldn't finish the referral.", true},
      {"I could not finish.", true},
      {"Still to do: sign", true},
      {"Left to do: call", true},
      {"Not done yet: call", true},
      {"Not done yet, but soon", false},
      {"I couldn’t finish", false},  // typographic apostrophe
      {"All done.", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_report::reports_unfinished_work(c.text), c.unfinished) << c.text;
  }
}

TEST(FallbackSummary, OutcomeLineFollowsOutcomeAndExactReason) {
  struct Case {
    RunOutcome outcome;
    std::optional<std::string> reason;
    const char* line;
  };
  // The reason refines the line only for Error and Blocked: Stopped ignores "network", and
  // Completed with "loop" gets the general line. Reasons match by exact case, so "Network" falls
  // to the general error line.
  const Case cases[] = {
      {RunOutcome::Stopped, "network", "Stopped."},
      {RunOutcome::StepLimit, std::nullopt,
       "I reached the step limit for one run before finishing."},
      {RunOutcome::Error, "browser_unavailable", "I couldn't start my browser window."},
      {RunOutcome::Error, "network", "I lost the connection to Marrowlight before finishing."},
      {RunOutcome::Error, "Network", "Something went wrong before I could finish."},
      {RunOutcome::Error, std::nullopt, "Something went wrong before I could finish."},
      {RunOutcome::Blocked, "loop",
       "I stopped because I kept repeating the same step without progress."},
      {RunOutcome::Blocked, std::nullopt, "I stopped before finishing."},
      {RunOutcome::Completed, "loop", "I stopped before finishing."},
      {RunOutcome::NeedsUser, "question", "I stopped before finishing."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_report::outcome_line(c.outcome, c.reason), c.line);
    EXPECT_TRUE(run_report::fallback_summary(c.outcome, c.reason, {}).starts_with(c.line));
  }
}

TEST(FallbackSummary, WholeTexts) {
  // With no writes the list gives way to a fixed sentence.
  EXPECT_EQ(run_report::fallback_summary(RunOutcome::Stopped, std::nullopt, {}),
            "Stopped.\n\nNothing was changed yet.");

  auto two = writes_named(2);
  EXPECT_EQ(run_report::fallback_summary(RunOutcome::Blocked, "loop", two),
            "I stopped because I kept repeating the same step without progress.\n\n"
            "Done so far:\n✓ Task 1\n✓ Task 2\n\n"
            "Say \"continue\" and I'll pick up from here.");

  // The same two writes as above, but a run that was Stopped gets no offer to continue.
  EXPECT_EQ(run_report::fallback_summary(RunOutcome::Stopped, std::nullopt, two),
            "Stopped.\n\nDone so far:\n✓ Task 1\n✓ Task 2");
}

TEST(FallbackSummary, ListsAtMostTwelveWrites) {
  std::string twelve_lines = "\n\nDone so far:";
  for (int i = 1; i <= 12; ++i)
    twelve_lines += "\n✓ Task " + std::to_string(i);
  const std::string head = "I reached the step limit for one run before finishing.";
  const std::string tail = "\n\nSay \"continue\" and I'll pick up from here.";

  EXPECT_EQ(run_report::fallback_summary(RunOutcome::StepLimit, std::nullopt, writes_named(12)),
            head + twelve_lines + tail);
  // The thirteenth write is replaced by a count of those left out: 13 - 12 = 1, and for 40 writes
  // 40 - 12 = 28. Exactly 12 writes add no such line.
  EXPECT_EQ(run_report::fallback_summary(RunOutcome::StepLimit, std::nullopt, writes_named(13)),
            head + twelve_lines + "\n✓ …and 1 more" + tail);
  EXPECT_EQ(run_report::fallback_summary(RunOutcome::StepLimit, std::nullopt, writes_named(40)),
            head + twelve_lines + "\n✓ …and 28 more" + tail);
}

TEST(WrapUpPrompt, IsTheOutcomeLineInTheFixedRequest) {
  EXPECT_EQ(run_report::wrap_up_prompt(RunOutcome::Blocked, "loop"),
            "[System] I stopped because I kept repeating the same step without progress. Do not "
            "call any tools. Reply to the user now with a short checklist: lines starting with ✓ "
            "for what is done (with names or IDs), then \"Not done:\" with what is left and why. "
            "End with the one thing they can do next (for example, say \"continue\").");
  // Without a reason the prompt still has its outcome line, followed by one space and the fixed
  // request.
  EXPECT_TRUE(run_report::wrap_up_prompt(RunOutcome::StepLimit, std::nullopt)
                  .starts_with("[System] I reached the step limit for one run before finishing. "
                               "Do not call any tools."));
}

}  // namespace
