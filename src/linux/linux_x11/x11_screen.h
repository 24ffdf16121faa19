// The whole X11 screen for the computer tool: the XRandR primary monitor, XShm captures of the
// root window, and XTest pointer, wheel and keys into the shared input stream.
#pragma once

#include <memory>

#include "platform/screen.h"

namespace linux_x11 {

// Opens a private connection to the X display; under Wayland or without a display, the stand-in
// that answers every call as unavailable.
std::unique_ptr<platform::Screen> make_x11_screen();

}  // namespace linux_x11
