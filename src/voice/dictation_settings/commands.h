// The web UI reads and changes the dictation switches through these two commands.
#pragma once

#include <memory>

#include "bridge/command_registry.h"
#include "dictation_settings/settings.h"

namespace dictation_settings {

void register_commands(bridge::CommandRegistry& work, std::shared_ptr<DictationSettings> settings);

}  // namespace dictation_settings
