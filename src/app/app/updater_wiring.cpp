/*
 * Ties the updater to the bar and the tray item. make_updater builds one handle that the menu's
 * check and the watch of start_updater share, so both send their status through the same report
 * function.
 */
#include "app/updater_wiring.h"

#include "app/tray_wiring.h"
#include "core/json.h"
#include "rt/runtime.h"

namespace app {

updater::AppHandle make_updater(const AppServices& services, const AppConfig& config,
                                std::function<void()> before_restart) {
  auto handle = updater::make_handle(
      {config.updater.endpoints, config.updater.pubkey, config.version}, services.state.app,
      tray_tooltip_setter(services), std::move(before_restart));
  // Without an event sink the handle gets no report function from here.
  if (services.events) {
    handle->report = [events = services.events](const updater::Status& status) {
      (void)events->emit(
          updater::kStatusEvent,
          core::to_json_text(core::Json{{"state", status.state}, {"text", status.text}}));
    };
  }
  // The outcome shows on the bar: a hidden bar comes back for it.
  services.tray->check_updates = [handle, bar = services.state.floating_bar,
                                  slot = services.bar_window, events = services.events] {
    // The bar is shown before the check is spawned, so it is already up when the first status
    // arrives.
    if (bar && slot && events && !bar->is_visible())
      bar->set_visible(slot->window(), *events, true);
    updater::spawn_check(handle);
  };
  return handle;
}

void start_updater(const AppServices& services, updater::AppHandle handle) {
  rt::Runtime& runtime = services.runtime != nullptr ? *services.runtime : rt::Runtime::global();
  rt::spawn(runtime, updater::watch(std::move(handle)));
}

}  // namespace app
