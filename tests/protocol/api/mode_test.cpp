/*
 * Checks that `browser` and `computer` are read from JSON in exactly that case, that `Browser` and
 * a number are refused, and that the diagnostic name is capitalised, unlike the mode's text.
 */
#include "api/mode.h"

#include <gtest/gtest.h>

using api::AgentMode;

namespace {

TEST(AgentModeText, OnlyTheTwoLowerCaseTextsRead) {
  EXPECT_EQ(api::mode_text(AgentMode::Browser), "browser");
  EXPECT_EQ(api::diagnostic_name(AgentMode::Computer), "Computer");
  EXPECT_EQ(api::mode_from_json("browser"), AgentMode::Browser);
  EXPECT_EQ(api::mode_from_json("computer"), AgentMode::Computer);
  auto capital = api::mode_from_json("Browser");
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error().message(),
            "unknown variant `Browser`, expected `computer` or `browser`");
  EXPECT_FALSE(api::mode_from_json(1));
}

}  // namespace
