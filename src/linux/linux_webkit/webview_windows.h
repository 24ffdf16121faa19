// The program's windows over GTK 3 and WebKitGTK 4.1.
#pragma once

#include <string_view>

#include "platform/web_windows.h"

typedef struct _GtkWidget GtkWidget;

namespace linux_webkit {

std::unique_ptr<platform::WebWindows> make_webkit_windows(platform::WebWindowsDeps deps);

// The GTK window and the web view of the window with that label, for the code that places and
// shows it; null for an unknown label.
GtkWidget* gtk_window_of(platform::WebWindows& windows, std::string_view label);
GtkWidget* web_view_of(platform::WebWindows& windows, std::string_view label);

}  // namespace linux_webkit
