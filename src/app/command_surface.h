// The command surface: every command of the table, each checking its arguments against the
// table before its work runs, and the dispatch that answers each invocation exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_registry.h"
#include "core/json.h"

namespace rt {
class Runtime;
}

namespace app {

// The answer of a command whose work this build does not have yet.
std::string not_available_text(std::string_view name);

// Registers every command of command_table() into `surface`, with the table's mode. Each reads
// its arguments in the table's order (the first failure is its reply), then runs the handler
// registered under the same name in `work`, or answers not_available_text when there is none.
void install_command_surface(CommandRegistry& surface, std::shared_ptr<const CommandRegistry> work);

using ReplyFunction = std::function<void(CommandReply)>;

// Starts the command `name` as the windows deliver it: false for a name that is not a command
// (the caller rejects it with command_not_found, and `reply` is not called). A main-thread
// command is answered before this returns; a task runs on `runtime` and answers when it ends.
bool dispatch_command(const CommandRegistry& commands, rt::Runtime& runtime, std::string name,
                      core::Json args, ReplyFunction reply);

}  // namespace app
