/*
 * Keeps the front window's process and window between two workspace calls, and ignores whether
 * bringing it back worked.
 */
#include "browser/front_app.h"

namespace browser {

FrontmostApp FrontmostApp::capture(platform::Workspace& workspace) {
  auto front = workspace.front_window();
  if (!front || front->pid == workspace.own_pid()) return {};
  return FrontmostApp{front};
}

void FrontmostApp::reactivate(platform::Workspace& workspace) const {
  if (!window) return;
  (void)workspace.activate(window->pid, window->window);
}

}  // namespace browser
