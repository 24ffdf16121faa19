// The input of a "bash" call as the model sends it: a command to run, or a restart of the
// session. The run, the rating and the approval gate all read it through here.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

namespace bash {

struct BashInput {
  std::optional<std::string> command;  // present when "command" is a text
  bool restart = false;                // "restart" is the boolean true
};

// Never fails: members of the wrong kind are left out, so the call is refused later for what
// is missing.
BashInput read_bash_input(const core::Json& input);

}  // namespace bash
