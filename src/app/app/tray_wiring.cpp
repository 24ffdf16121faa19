/*
 * Connects the tray item to the program's services and covers the desktops where no panel shows
 * it. setup_tray fills the shared item and then builds it. What runs afterwards asks the tray
 * itself whether it is shown: if it is not, a right click opens its menu on the bar and a hidden
 * bar is switched on. A later start of the program brings the bar back without asking the tray.
 */
#include "app/tray_wiring.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/accounts.h"
#include "core/file.h"
#include "core/log.h"
#include "data_dirs/paths.h"
#include "linux_tray/ayatana_tray.h"
#include "platform/main_thread.h"
#include "rt/runtime.h"

namespace app {

core::Result<void> setup_tray(const AppServices& services) {
  tray::App& item = *services.tray;
  const ManagedState& state = services.state;
  // A tray, icon or callback already set on the item is kept, so one put there beforehand, such as
  // the check_updates of make_updater, wins over the fallbacks below.
  if (!item.tray) item.tray = linux_tray::make_ayatana_tray(platform::make_main_thread());
  item.bar = state.floating_bar;
  item.bar_window = services.bar_window;
  item.events = services.events;
  item.backend = state.backend;
  item.listeners = services.listeners;
  if (item.icon.empty()) item.icon = std::string(data_dirs::kAppIdentifier);
  rt::Runtime* runtime = services.runtime != nullptr ? services.runtime : &rt::Runtime::global();
  if (!item.sign_out) {
    // The callback holds its own copies, because the detached sign-out goes on after the menu
    // click has returned.
    item.sign_out = [state, events = services.events, options = services.accounts, runtime] {
      boost::asio::co_spawn(runtime->io_executor(), sign_out_completely(state, events, options),
                            boost::asio::detached);
    };
  }
  if (!item.check_updates) {
    item.check_updates = [] { core::log("tray", "update checks are not available in this build"); };
  }
  if (!item.quit) item.quit = [] { platform::quit_ui_loop(); };
  return tray::build(services.tray);
}

std::function<void(std::string)> tray_tooltip_setter(const AppServices& services) {
  // The setter holds the item and not its tray, so it can be made before setup_tray has run.
  return [item = services.tray](std::string text) { tray::set_tooltip(*item, std::move(text)); };
}

std::string tray_icon(std::span<const platform::EmbeddedFile> files) {
  const std::string name(data_dirs::kAppIdentifier);
  if (linux_tray::icon_theme_has(name)) return name;
  auto mark = platform::AssetTable(files).find("/ml-pixel-mark.png");
  if (!mark) return name;
  const auto path = data_dirs::app_cache_dir() / "tray-icon.png";
  if (!core::write_private_file(path, mark->bytes)) return name;
  return path.string();
}

bool open_tray_menu_on_bar(const AppServices& services, std::string_view label) {
  if (label != "main" || !services.tray || !services.tray->tray) return false;
  const auto& tray = *services.tray->tray;
  // With the icon on a panel the menu is reached there, and false tells the caller that nothing
  // was opened.
  if (tray.shown()) return false;
  auto item = services.tray->tray->find(tray::kItemId);
  return item && item->popup_menu();
}

void show_bar_without_tray(const AppServices& services) {
  const auto& bar = services.state.floating_bar;
  if (!bar || !services.events || !services.tray || !services.tray->tray) return;
  if (bar->is_visible() || services.tray->tray->shown()) return;
  core::log("tray", "no tray icon is shown, so the hidden floating bar is switched on");
  bar->set_visible(services.bar_window->window(), *services.events, true);
}

void show_for_later_start(const AppServices& services, platform::WebWindows& windows) {
  const auto& bar = services.state.floating_bar;
  if (bar && services.events && !bar->is_visible())
    bar->set_visible(services.bar_window->window(), *services.events, true);
  // At its place, as its page last asked: shown plainly, a hidden window is placed anew by the
  // window manager (centred).
  if (bar && services.bar_window) {
    // Without a last state there is no place to restore, and the main window is presented plainly
    // instead.
    if (const auto state = bar->last_state()) {
      bar->apply(services.bar_window->window(), *state, /*focus=*/true, /*reveal=*/true);
      return;
    }
  }
  windows.present("main");
}

}  // namespace app
