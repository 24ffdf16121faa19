// The window list of the screen and captures of single windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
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

// Why a window capture failed, in words the model can act on.
inline constexpr std::string_view kCaptureWindowGone = "the window is gone";
inline constexpr std::string_view kCaptureNotViewable =
    "the window is not viewable (minimised or on another workspace)";
inline constexpr std::string_view kCaptureNoComposite =
    "the X server lacks the Composite extension, which keeps a window's own pixels";
inline constexpr std::string_view kCaptureUnreadable = "the X server gave no pixels for the window";

class WindowServer {
 public:
  virtual ~WindowServer() = default;

  // The windows on screen, front to back; nothing when the list cannot be read.
  virtual std::optional<std::vector<WindowInfo>> windows() = 0;

  // The window's own content, even where another window covers it; an error saying why when
  // the window is gone, not viewable (minimised, on another workspace) or cannot be read.
  virtual core::Result<WindowPixels> capture_window(std::uint64_t id) = 0;
};

std::unique_ptr<WindowServer> make_unavailable_window_server();

}  // namespace platform
