/*
 * Settles who owns a window by the pid it names: window_is_ours climbs towards the root reading
 * pids, and searches down from the topmost window only when the climb found none.
 */
#include "linux_x11/x11_owner.h"

#include <X11/Xatom.h>
#include <unistd.h>

namespace linux_x11 {

long window_pid(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib returns format-32 items as C longs, 8 bytes each on 64-bit Linux, hence the cast to
    // long.
    if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

std::vector<Window> window_children(Display* display, Window window, Window* parent) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  // On failure `parent` stays untouched, so callers preset it: the 0 set in window_is_ours then
  // ends its climb.
  if (!XQueryTree(display, window, &root, &up, &children, &count)) return out;
  if (parent != nullptr) *parent = up;
  if (children != nullptr) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

Window client_below(Display* display, Window window, int depth) {
  if (depth == 0) return 0;
  for (Window child : window_children(display, window)) {
    // Each child is tested before its own subtree; a depth of 3 reaches down to
    // great-grandchildren.
    if (window_pid(display, child) > 0) return child;
    if (Window client = client_below(display, child, depth - 1); client != 0) return client;
  }
  return 0;
}

bool window_is_ours(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  if (window == None || window == PointerRoot || window == root) return false;
  Window top = window;
  for (Window w = window; w != 0 && w != root;) {
    // The nearest pid decides, even when it is another program's; ancestors above it are not
    // asked.
    if (long pid = window_pid(display, w); pid > 0) return pid == ::getpid();
    top = w;
    Window parent = 0;
    window_children(display, w, &parent);
    if (parent == w) break;
    w = parent;
  }
  const Window client = client_below(display, top, 3);
  return client != 0 && window_pid(display, client) == ::getpid();
}

Window window_under_pointer(Display* display) {
  Window deepest = 0;
  Window at = DefaultRootWindow(display);
  for (int depth = 0; depth < 32; ++depth) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // None means that no child of `at` holds the pointer, so the last child found is the deepest.
    if (!XQueryPointer(display, at, &root, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
      break;
    deepest = child;
    at = child;
  }
  return deepest;
}

}  // namespace linux_x11
