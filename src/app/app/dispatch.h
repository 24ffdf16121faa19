// How the windows' command calls are started: a main-thread command is answered in the call, a
// task runs on the shared runtime and answers when it ends, a serial command runs after the
// serial commands delivered before it, on the blocking pool.
#pragma once

#include <functional>
#include <string>

#include "bridge/command_registry.h"
#include "core/json.h"

namespace rt {
class Runtime;
}

namespace app {

using ReplyFunction = std::function<void(bridge::CommandReply)>;

// Starts the command `name` as the windows deliver it: false for a name that is not a command
// (the caller rejects it with command_not_found, and `reply` is not called). A main-thread
// command is answered before this returns; a task runs on `runtime` and answers when it ends.
bool dispatch_command(const bridge::CommandRegistry& commands, rt::Runtime& runtime,
                      std::string name, core::Json args, ReplyFunction reply);

}  // namespace app
