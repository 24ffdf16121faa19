// The commands that show and hide the program's panels, and the two screen captures. Panels act
// only once start-up has made them; before that the commands still answer.
#pragma once

#include <functional>
#include <memory>

#include "bridge/command_registry.h"
#include "computer_step/screen_desktop.h"
#include "panels/placement.h"
#include "platform/web_windows.h"

namespace app {

// The program's windows once they exist, and its panels once the setup hook made them (main
// thread only).
struct WindowsSlot {
  platform::WebWindows* windows = nullptr;
  std::shared_ptr<panels::PanelHost> panels;
};

void register_panel_commands(bridge::CommandRegistry& work, std::shared_ptr<WindowsSlot> slot);

// `take_screenshot_excluding_app` (the screen without the program's panels) and
// `capture_screen_for_help` (a plain capture, then `screen_flash`: the screenshot sound).
void register_capture_commands(bridge::CommandRegistry& work,
                               std::shared_ptr<computer_step::ScreenDesktop> desktop,
                               std::function<void()> screen_flash);

}  // namespace app
