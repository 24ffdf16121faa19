// Taking a window of ours out of the screen's picture for a capture and putting it back, without
// unmapping it. Unmapped and mapped again, a managed window is placed anew by the window manager
// (another corner), gets a new frame that takes clicks, and the window manager hands the focus
// and the top of the stack to another window meanwhile. An empty bounding shape leaves the
// window mapped where it is, with the focus and the stacking as they were.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace linux_x11 {

// The bounding shapes of a window and of the window manager's frame around it, as they were
// before `conceal_window`; `restore_window` puts them back.
struct ConcealedWindow {
  struct Shape {
    Window window = 0;
    bool shaped = false;
    std::vector<XRectangle> rects;
  };
  std::vector<Shape> shapes;
};

// Gives `window` and every ancestor below the root (the window manager's frame) an empty bounding
// shape, so nothing of them shows or takes clicks, and waits for the server to have done it.
ConcealedWindow conceal_window(Display* display, Window window);
void restore_window(Display* display, const ConcealedWindow& concealed);

}  // namespace linux_x11
