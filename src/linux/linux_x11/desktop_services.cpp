#include "linux_x11/desktop_services.h"

#include <cstdlib>
#include <string_view>

#include "core/log.h"
#include "linux_atspi/atspi_accessibility.h"
#include "linux_atspi/atspi_actions.h"
#include "linux_x11/x11_desktop.h"
#include "linux_x11/xtest_input.h"

namespace linux_x11 {

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Either sign is enough: a nonempty WAYLAND_DISPLAY counts even when XDG_SESSION_TYPE says x11,
  // while an empty one counts as unset.
  return (type != nullptr && std::string_view(type) == "wayland") ||
         (wayland != nullptr && *wayland != '\0');
}

bool x11_session() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  return !wayland_session();
}

DesktopServices make_desktop_services() {
  if (!x11_session()) {
    // Under Wayland the switch changes nothing: only an X11 session lets the drivers act.
    const bool wayland = wayland_session();
    core::log("ax", "not an X11 session: reading and operating other apps is unavailable{}",
              wayland ? std::string("; ") + std::string(platform::kX11SessionStep) : "");
    return {platform::make_unavailable_accessibility(wayland ? platform::kX11SessionStep
                                                             : platform::kAccessibilityBusStep),
            platform::make_unavailable_workspace(), platform::make_unavailable_window_server(),
            platform::make_unavailable_process_input()};
  }
  auto x11 = make_x11_desktop();
  // One desktop is split up: client_origin moves into accessibility, workspace and windows to the
  // caller.
  return {linux_atspi::make_atspi_operating(linux_atspi::make_atspi_accessibility(),
                                            std::move(x11.client_origin)),
          std::move(x11.workspace), std::move(x11.windows), make_xtest_input()};
}

}  // namespace linux_x11
