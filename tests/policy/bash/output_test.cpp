/*
 * Pins the exact wording of what a finished or refused command reports: the result text built from
 * both streams and the exit code, the error sentences, and the mark added to output that is too
 * long.
 */
#include "bash/output.h"

#include <gtest/gtest.h>

namespace {

TEST(BashOutput, ResultTextPutsTheExitLineFirst) {
  struct Case {
    bash::BashOutput output;
    std::string text;
  };
  // A nonzero code brings the exit line, which keeps its newline even when both streams are empty.
  const Case cases[] = {
      {{"a", "", 0}, "a"},
      {{"", "x", 1}, "exit code: 1\nstderr: x"},
      {{"out", "err", 2}, "exit code: 2\nout\nstderr: err"},
      {{"", "", 3}, "exit code: 3\n"},
      {{"", "", -1}, "exit code: -1\n"},
      {{"", "", 0}, "(no output)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.output.to_string(), c.text);
}

TEST(BashError, DisplayTexts) {
  EXPECT_EQ(bash::BashError::blocked("it scans or opens network ports").display(),
            "Command blocked: this command was not run because it scans or opens network ports. "
            "Explain to the user what you were trying to do and ask how they want to proceed.");
  EXPECT_EQ(bash::BashError::execution_failed("No such file or directory").display(),
            "Execution failed: No such file or directory");
  EXPECT_EQ(bash::BashError::stopped().display(),
            "Command stopped: the run was stopped, so the command was ended before it finished");
}

// Text of exactly the limit comes back untouched; the mark starts above it.
TEST(TruncateOutput, CutsAtTheLimitAndNamesTheWholeLength) {
  EXPECT_EQ(bash::truncate_output(std::string(5000, 'a'), 5000), std::string(5000, 'a'));
  EXPECT_EQ(bash::truncate_output(std::string(6000, 'a'), 5000),
            std::string(5000, 'a') + "...\n[truncated, 6000 total chars]");
  // A two-byte character across the limit is left out whole.
  EXPECT_EQ(bash::truncate_output("ab\xC3\xA9"
                                  "cd",
                                  3),
            "ab...\n[truncated, 6 total chars]");
  // Here 10 is reported as the whole length, so the mark appears although the three bytes passed
  // in are fewer than 5.
  EXPECT_EQ(bash::truncate_output("abc", 10, 5), "abc...\n[truncated, 10 total chars]");
}

}  // namespace
