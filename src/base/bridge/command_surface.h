// The command surface: every command of the table, each checking its arguments against the
// table before its work runs. Modules register their work by name into a plain registry; the
// surface put over it is what the windows invoke.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bridge/command_registry.h"

namespace bridge {

// The answer of a command whose work this build does not have yet.
std::string not_available_text(std::string_view name);

// Registers every command of command_table() into `surface`, with the table's mode. Each reads
// its arguments in the table's order (the first failure is its reply), then runs the handler
// registered under the same name in `work`, or answers not_available_text when there is none.
void install_command_surface(CommandRegistry& surface, std::shared_ptr<const CommandRegistry> work);

}  // namespace bridge
