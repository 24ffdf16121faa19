/*
 * Checks that reading JSON into a BashInput takes each field only when its value has the expected
 * kind.
 */
#include "bash/input.h"

#include <gtest/gtest.h>

namespace {

TEST(BashInput, CommandAndRestartOnlyOfTheirKind) {
  struct Case {
    const char* input;
    std::optional<std::string> command;
    // The string "yes" must read as false, just like a field that is missing.
    bool restart;
  } cases[] = {
      {R"({"command":"ls -l"})", "ls -l", false},
      {R"({"restart":true,"command":"ls"})", "ls", true},
      {R"({"restart":false})", std::nullopt, false},
      {R"({"restart":"yes","command":5})", std::nullopt, false},
      {R"(["ls"])", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const bash::BashInput read = bash::read_bash_input(core::parse_json(c.input).value());
    EXPECT_EQ(read.command, c.command) << c.input;
    EXPECT_EQ(read.restart, c.restart) << c.input;
  }
}

}  // namespace
