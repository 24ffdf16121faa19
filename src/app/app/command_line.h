// What the program does with its command-line arguments: `--help` and `--version` print and end
// the program; no argument starts it; anything else is refused with a hint, as Linux programs do.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace app {

struct CommandLine {
  enum class Action { start, print, refuse };
  Action action = Action::start;
  // For print: the text for standard output; for refuse: the text for standard error.
  std::string text;
};

// `arguments` excludes the program's own name (argv[0]), which `program` gives.
CommandLine read_command_line(std::string_view program,
                              std::span<const std::string_view> arguments);

// The `--help` text.
std::string help_text(std::string_view program);

}  // namespace app
