// The updater in the program: its handle over the configuration, the menu-bar item's tooltip and
// update check, and the watch the setup hook starts.
#pragma once

#include <functional>

#include "app/app_commands.h"
#include "app/config.h"
#include "updater/updater.h"

namespace app {

// Made before the setup hook runs, so that the menu-bar item's "Check for updates" reaches it.
// `before_restart` runs before the program replaces itself (it lets go of the key grabs).
updater::AppHandle make_updater(const AppServices& services, const AppConfig& config,
                                std::function<void()> before_restart);

// From the setup hook, after the menu-bar item exists: the first check now, then hourly.
void start_updater(const AppServices& services, updater::AppHandle handle);

}  // namespace app
