/*
 * Bundles what dictation types through into one Desktop, which borrows the runtime by address, so
 * the runtime must outlive it.
 */
#include "app/dictation_wiring.h"

#include "platform_linux/synthetic_input.h"

namespace app {

dictation_inject::Desktop make_dictation_desktop(
    std::shared_ptr<platform_linux::DesktopServices> services,
    std::shared_ptr<platform::Clipboard> clipboard, rt::Runtime& runtime) {
  dictation_inject::Desktop desktop;
  // Aliasing pointers: each points at one member but shares ownership of the whole services
  // object.
  desktop.workspace = std::shared_ptr<platform::Workspace>(services, services->workspace.get());
  desktop.input = std::shared_ptr<platform::ProcessInput>(services, services->input.get());
  desktop.clipboard = std::move(clipboard);
  desktop.input_trusted = platform_linux::synthetic_input_available;
  desktop.runtime = &runtime;
  return desktop;
}

}  // namespace app
