/*
 * Checks the wrapper put around the session text for the model: a fixed opening, the trimmed text,
 * and a closing tag.
 */
#include "run_context/session.h"

#include <gtest/gtest.h>

namespace {

const std::string kOpening =
    "<session_context>\nToday's date, open tasks, standing instructions and recent threads from "
    "Marrowlight. Follow the standing instructions.\n";

TEST(SessionContextBlock, WrapsTheTrimmedText) {
  EXPECT_EQ(run_context::session_context_block("\n  Today: Monday\nTasks: 2 open \n"),
            kOpening + "Today: Monday\nTasks: 2 open\n</session_context>");
  // Empty text still gives the full wrapper, with a blank line where the text would be.
  EXPECT_EQ(run_context::session_context_block(""), kOpening + "\n</session_context>");
}

TEST(SessionContextBlock, CutsAfter12000Characters) {
  const std::string exact(12000, 's');
  // Trimming comes before counting: with its four spaces the input is 12004 characters long, yet
  // nothing is cut.
  EXPECT_EQ(run_context::session_context_block("  " + exact + "  "),
            kOpening + exact + "\n</session_context>");
  EXPECT_EQ(run_context::session_context_block(exact + "t"),
            kOpening + exact + "…\n</session_context>");

  // Characters, not bytes: 12000 three-byte characters stay whole.
  std::string wide;
  // This makes 36000 bytes, three times the limit if bytes were counted.
  for (int i = 0; i < 12000; ++i)
    wide += "€";
  EXPECT_EQ(run_context::session_context_block(wide), kOpening + wide + "\n</session_context>");
  EXPECT_EQ(run_context::session_context_block(wide + "€"),
            kOpening + wide + "…\n</session_context>");
}

}  // namespace
