// Running apps, the window list and window captures of an X11 desktop: EWMH properties of the
// window manager, /proc for processes, the installed .desktop entries (GIO) for names and
// launches, and XComposite for a window's own pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/window_server.h"
#include "platform/workspace.h"

struct _XDisplay;

namespace linux_x11 {

struct X11Desktop {
  std::unique_ptr<platform::Workspace> workspace;
  std::unique_ptr<platform::WindowServer> windows;
  // Where on the screen the inside of a window of the app `pid`, `width` by `height`, starts.
  std::function<std::optional<std::pair<int, int>>(std::int32_t pid, int width, int height)>
      client_origin;
};

// Opens a private connection to the X display; the stand-ins when there is none.
X11Desktop make_x11_desktop();

// Lists another connection of this module with the X error handler, so that its errors (a window
// that vanished between two requests) are dropped instead of ending the program; and takes it
// off the list before the connection closes.
void adopt_x_errors(_XDisplay* display);
void release_x_errors(_XDisplay* display);
// How many X errors a listed connection has had: a request the server refused shows as a change
// across an XSync.
std::uint64_t x_error_count(_XDisplay* display);

}  // namespace linux_x11
