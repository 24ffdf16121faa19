// Which windows are this program's own, as the X server routes a click: the check every pointer
// click for the model makes before its press, so that the press never lands on our own panel.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace linux_x11 {

// The process id a window names (_NET_WM_PID), or -1.
long window_pid(Display* display, Window window);

// The window's children, and its parent in `parent` when given.
std::vector<Window> window_children(Display* display, Window window, Window* parent = nullptr);

// The first window within `depth` levels below that names a process: the client window inside a
// window manager's frame; 0 when none.
Window client_below(Display* display, Window window, int depth);

// Whether the window belongs to this process: it or an ancestor names our process, or, for a
// window manager's frame, the client window inside it does.
bool window_is_ours(Display* display, Window window);

// The deepest window under the pointer as the server routes a press (input shapes count); 0 for
// the root window.
Window window_under_pointer(Display* display);

}  // namespace linux_x11
