// The tray over an Ayatana AppIndicator: a StatusNotifierItem on the session bus with its menu
// exported through dbusmenu. What the indicator cannot do is mapped:
// - it has no tooltip: the tooltip is kept and shown as the icon's accessible description;
// - the title is the item's title and also its label beside the icon;
// - it has no click of its own: the host's activate or secondary activate (usually the middle
//   button) on the icon arrives as a left click released.
// Where no StatusNotifier watcher runs on the session bus (stock GNOME has none) the indicator
// falls back to an icon for a system tray of the older kind (XEmbed), shown where one runs; which
// of the two holds is logged once.
#pragma once

#include <memory>
#include <string_view>

#include "platform/main_thread.h"
#include "platform/tray.h"

namespace linux_tray {

// Everything the tray does with the toolkit runs through `main_thread`, which must outlive it.
// Whether the desktop's icon theme has an icon of that name (an installed program's). Main thread.
bool icon_theme_has(std::string_view name);

std::shared_ptr<platform::Tray> make_ayatana_tray(
    std::shared_ptr<platform::MainThread> main_thread);

}  // namespace linux_tray
