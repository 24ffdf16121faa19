/*
 * On an X11 session, builds a whole X11 desktop but keeps only its workspace.
 */
#include "linux_x11/desktop_services.h"
#include "linux_x11/x11_desktop.h"
#include "platform/workspace.h"

namespace platform {

std::unique_ptr<Workspace> make_desktop_workspace() {
  if (!linux_x11::x11_session()) return make_unavailable_workspace();
  return linux_x11::make_x11_desktop().workspace;
}

}  // namespace platform
