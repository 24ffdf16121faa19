// The front end's command "take_interrupted_run", asked once after the program starts.
#pragma once

#include <atomic>
#include <memory>

#include "bridge/command_registry.h"

namespace run_report {

// Answers the interrupted run of the current account (and removes its marker), or null. While a
// run is active it answers null and leaves the run's own marker alone.
void register_commands(bridge::CommandRegistry& registry,
                       std::shared_ptr<std::atomic<bool>> running);

}  // namespace run_report
