// Without a compositor an ARGB window shows black wherever its page is clear. Each panel then
// keeps a bounding shape that leaves those parts out, and drops it again when a compositor starts.
#pragma once

#include <gtk/gtk.h>

namespace linux_webkit {

enum class PanelShape {
  edges,  // a band along the window's edges, where the border draws its glow
  page,   // exactly what the page paints, read from the page after each change of size
  disc,   // the disc inside the window, on the page's own plain background
};

// Keeps `window`'s shape, which shows `web_view`, for as long as the window lives. Main thread.
void keep_panel_shape(GtkWidget* window, GtkWidget* web_view, PanelShape shape);

}  // namespace linux_webkit
