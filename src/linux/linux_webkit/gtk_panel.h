// The program's windows as the screen captures and the computer tool see them (hidden for a
// capture, their X window and place, letting clicks through during a sequence), over GTK 3.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "panels/panel.h"
#include "panels/placement.h"
#include "platform/main_thread.h"
#include "platform/web_windows.h"

namespace linux_webkit {

// The window with that label; `windows` and `main_thread` must outlive it. Every call runs on
// the main thread and waits for it.
std::shared_ptr<panels::Panel> make_gtk_panel(platform::WebWindows& windows, std::string_view label,
                                              platform::MainThread& main_thread);

// Turns the program's windows into panels (off screen until placed, kept above, on every desktop,
// out of the task bar, pager and window switching, shown without taking the focus; the border an
// unmanaged window over the main screen that lets every click through) and gives the host the
// panel commands act through. Main thread only, once; `windows` must outlive the host.
std::shared_ptr<panels::PanelHost> make_gtk_panel_host(platform::WebWindows& windows);

// Shows the window with that label in front with the keyboard focus, as asked for by the user's
// key press at X server time `time`: the window manager's focus-stealing prevention lets a
// window through that carries the time of the input that asked for it. Main thread only.
void present_with_time(platform::WebWindows& windows, std::string_view label, std::uint32_t time);

}  // namespace linux_webkit
