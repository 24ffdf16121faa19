// The menu-bar item in the program: what its menu and listeners reach, made by the setup hook;
// the updater's way to its tooltip; and a later start of the program, which brings the bar back
// also where no panel shows the item.
#pragma once

#include <functional>
#include <string>

#include "app/app_commands.h"
#include "core/error.h"
#include "platform/web_assets.h"
#include "platform/web_windows.h"

namespace app {

// Makes the item on the desktop's tray and registers its state and listeners. Main thread.
core::Result<void> setup_tray(const AppServices& services);

// Sets the item's tooltip until its next refresh; nothing before the item exists. Any thread.
std::function<void(std::string)> tray_tooltip_setter(const AppServices& services);

// The tray icon: the icon theme's entry of the program's identifier when installed, else the
// program's own mark (from `files`, the front end's) written to its cache folder; the
// identifier again when neither works. Main thread.
std::string tray_icon(std::span<const platform::EmbeddedFile> files);

// A right click on the bar where no panel shows the item: its menu opens there instead. True when
// it did. Main thread.
bool open_tray_menu_on_bar(const AppServices& services, std::string_view label);

// At start, after the tray item is made: where the desktop shows no tray icon, a bar switched off
// would leave the program with no window at all (only a second start brings it back), so the bar
// is switched on. Main thread.
void show_bar_without_tray(const AppServices& services);

// Another start of the program asked for it: the bar is switched on when it was off, and the main
// window comes to the front. Main thread.
void show_for_later_start(const AppServices& services, platform::WebWindows& windows);

}  // namespace app
