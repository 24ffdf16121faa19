#include "platform/workspace.h"
#include "platform_linux/desktop_services.h"
#include "platform_linux/x11_desktop.h"

namespace platform {

std::unique_ptr<Workspace> make_desktop_workspace() {
  if (!platform_linux::x11_session()) return make_unavailable_workspace();
  return platform_linux::make_x11_desktop().workspace;
}

}  // namespace platform
