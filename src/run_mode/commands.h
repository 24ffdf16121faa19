// The front end's commands for the run mode: "get_run_mode" and "set_run_mode".
#pragma once

#include <memory>

#include "app/command_registry.h"
#include "app/event_sink.h"
#include "run_mode/setting.h"

namespace run_mode {

// "get_run_mode" answers "computer" or "browser"; "set_run_mode" reads its argument "mode" (only
// the two lower-case texts) and answers null or the error text of set_run_mode.
void register_commands(app::CommandRegistry& registry, std::shared_ptr<RunModeSetting> setting,
                       std::shared_ptr<app::EventSink> events);

}  // namespace run_mode
