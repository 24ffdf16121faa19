// A module's commands as the front end reaches them: behind the command surface, so that the
// arguments are checked against the command table before the module's work runs.
#pragma once

#include <functional>
#include <memory>

#include "bridge/command_registry.h"

namespace test {

// Calls `register_work` with a plain registry and returns the surface put over it.
std::shared_ptr<bridge::CommandRegistry> checked_commands(
    const std::function<void(bridge::CommandRegistry&)>& register_work);

}  // namespace test
