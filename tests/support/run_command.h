// A fixed command line run through the shell, for tests that read the desktop with its own tools
// (xdotool, xprop, gdbus).
#pragma once

#include <string>
#include <vector>

namespace test {

struct CommandResult {
  int status = -1;     // the exit status; -1 when the shell did not exit normally
  std::string output;  // standard output as written (standard error where the command sends it)

  // The output without its line ends at the end: a one-line answer to compare or to pass on.
  std::string trimmed() const;
  // The output's lines, without their line ends.
  std::vector<std::string> lines() const;
};

// Runs `command`, which the test writes itself (nothing from outside goes into it), through sh;
// standard error is the test's own unless the command line redirects it.
CommandResult run_command(const std::string& command);

}  // namespace test
