// The front end's commands for the run mode: "get_run_mode" and "set_run_mode".
#pragma once

#include <memory>

#include "bridge/command_registry.h"
#include "bridge/event_sink.h"
#include "run_mode/setting.h"

namespace run_mode {

// "get_run_mode" answers "computer" or "browser"; "set_run_mode" reads its argument "mode" (only
// the two lower-case texts) and answers null or the error text of set_run_mode.
void register_commands(bridge::CommandRegistry& registry, std::shared_ptr<RunModeSetting> setting,
                       std::shared_ptr<bridge::EventSink> events);

}  // namespace run_mode
