/*
 * Opens its own X connection, maps a small window marked with this process's pid, and keeps both
 * until destruction.
 */
#include "support/own_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace test {

OwnWindow::OwnWindow() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  // Xlib reads format 32 property data as an array of long, so a pid_t would be the wrong size on
  // 64-bit systems.
  long pid = ::getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XStoreName(display, window, "Test's own window");
  XMapRaised(display, window);
  // Nothing here runs an event loop, so the buffered requests are sent now.
  XFlush(display);
  display_ = display;
  window_ = window;
}

OwnWindow::~OwnWindow() {
  if (display_ == nullptr) return;
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

}  // namespace test
