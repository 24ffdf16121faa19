// The floating bar's window over GTK 3 on X11: the program's main window, placed in logical units
// on the root window, and the screens GDK reports (the primary monitor first).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "floating_bar/bar_window.h"
#include "platform/web_windows.h"

namespace linux_webkit {

// The window with that label among `windows` (which must outlive the result).
std::unique_ptr<floating_bar::BarWindow> make_gtk_bar_window(platform::WebWindows& windows,
                                                             std::string_view label);

// Calls `check` on the main loop every 2 s for as long as the loop runs.
void watch_displays(std::function<void()> check);

}  // namespace linux_webkit
