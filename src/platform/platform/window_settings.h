// What the program's windows are made from, and what happens to them that the program listens
// for. Kept apart from the window implementation so the configuration can hold window specs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

struct WebWindowSpec {
  std::string label;
  std::string address;  // inside the embedded front end, e.g. "index.html?voice=true"
  std::string title;
  int width = 0;  // logical points
  int height = 0;
  bool accept_first_mouse = false;
  // Drawn through the GPU: needed for WebGL and cheap for animations that never stop. The first
  // page drawn that way loads the GL driver and its buffers into the shared web process (about
  // 100 MiB), so only the panels that need it ask; the others draw in software.
  bool composited = false;
  // The same for every window: created at start-up but hidden, transparent where the page is,
  // frameless, sized only by the program, above other windows, out of the task bar, accepting
  // dropped files.
  bool visible = false;
  bool transparent = true;
  bool decorations = false;
  bool resizable = false;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool file_drop = true;
};

// The window moved; its new top-left corner in physical pixels.
struct WindowMoved {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const WindowMoved&) const = default;
};
struct WindowFocused {
  bool operator==(const WindowFocused&) const = default;
};
struct WindowFocusLost {
  bool operator==(const WindowFocusLost&) const = default;
};

using WindowEvent = std::variant<WindowMoved, WindowFocused, WindowFocusLost>;

// Receives every event of every window, on the main thread, with the window's label.
using WindowEventHandler = std::function<void(std::string_view label, const WindowEvent& event)>;

}  // namespace platform
