/*
 * Builds the updater's handle from the application's services, hooks the tray's manual check to it
 * and starts the periodic watch.
 */
#include "app/updater_wiring.h"

#include "app/tray_wiring.h"
#include "rt/runtime.h"

namespace app {

updater::AppHandle make_updater(const AppServices& services, const AppConfig& config,
                                std::function<void()> before_restart) {
  auto handle = updater::make_handle(config, services.state.app, tray_tooltip_setter(services),
                                     std::move(before_restart));
  // The callback holds its own copy of the shared handle, so the context lives as long as the menu
  // callback does.
  services.tray->check_updates = [handle] { updater::spawn_check(handle); };
  return handle;
}

void start_updater(const AppServices& services, updater::AppHandle handle) {
  rt::Runtime& runtime = services.runtime != nullptr ? *services.runtime : rt::Runtime::global();
  rt::spawn(runtime, updater::watch(std::move(handle)));
}

}  // namespace app
