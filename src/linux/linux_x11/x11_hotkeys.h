// System-wide shortcuts on X11: passive key grabs on the root window through a connection of the
// program's own, read on the main loop.
#pragma once

#include <memory>
#include <string>

#include "platform/hotkeys.h"

namespace linux_x11 {

// The grabs of this X session; under Wayland (said once in the log) or without a display, the
// stand-in that grabs nothing.
std::unique_ptr<platform::Hotkeys> make_x11_hotkeys();

// Whether a chord that frees the keyboard does so on this display (XInput 2.1 and XTest): keys
// posted while it is held then reach the app in front, not the program's grab.
bool held_chords_free_keyboard();

}  // namespace linux_x11
