// Every command the front end can invoke: its name, where it runs and its arguments in the order
// they are read. The table is fixed at build time; names match byte for byte.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/command_registry.h"

namespace bridge {

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  std::vector<ArgSpec> args;
};

// All 65 commands.
std::span<const CommandSpec> command_table();

// The entry of `name`, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace bridge
