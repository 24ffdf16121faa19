// The commands that show and hide the program's panels. Panels act only once the windows exist;
// before that the commands still answer.
#pragma once

#include <memory>

#include "bridge/command_registry.h"
#include "platform/web_windows.h"

namespace app {

// The program's windows once they exist (main thread only).
struct WindowsSlot {
  platform::WebWindows* windows = nullptr;
};

void register_panel_commands(bridge::CommandRegistry& work, std::shared_ptr<WindowsSlot> slot);

}  // namespace app
