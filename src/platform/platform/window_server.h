// The window list of the screen and captures of single windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"

namespace platform {

struct WindowInfo {
  std::uint64_t id = 0;
  std::int32_t pid = 0;  // 0 when the window does not say
  bool normal = true;    // an ordinary app window (not a dock, panel, menu or desktop)

  bool operator==(const WindowInfo&) const = default;
};

// One window's own pixels, 4 bytes each in blue, green, red, alpha order, rows `stride` bytes
// apart.
struct WindowPixels {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bgra;
};

class WindowServer {
 public:
  virtual ~WindowServer() = default;

  // The windows on screen, front to back; nothing when the list cannot be read.
  virtual std::optional<std::vector<WindowInfo>> windows() = 0;

  // The window's own content, even where another window covers it; nothing when the window is
  // gone, unmapped or cannot be read.
  virtual std::optional<WindowPixels> capture_window(std::uint64_t id) = 0;
};

std::unique_ptr<WindowServer> make_unavailable_window_server();

}  // namespace platform
