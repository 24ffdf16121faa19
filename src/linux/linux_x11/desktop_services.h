// The desktop services of this session: AT-SPI and X11 on an X11 session, the unavailable
// stand-ins under Wayland or without a display, so the drivers answer with their permission
// texts there instead of acting.
#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/process_input.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

namespace linux_x11 {

struct DesktopServices {
  std::unique_ptr<platform::Accessibility> accessibility;
  std::unique_ptr<platform::Workspace> workspace;
  std::unique_ptr<platform::WindowServer> windows;
  std::unique_ptr<platform::ProcessInput> input;
};

// True in a Wayland session (its session type says so, or a Wayland display is named), even where
// XWayland gives its programs an X display.
bool wayland_session();
// True when this is an X11 session the drivers can act in: an X display, and not Wayland's.
bool x11_session();

DesktopServices make_desktop_services();

}  // namespace linux_x11
