// The whole screen as the computer tool drives it: the main monitor, captures of the root
// window, and input into the desktop's shared input stream (the pointer moves for real, keys go
// to whatever window has the input focus). Blocking; callers use it on the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "platform/process_input.h"
#include "platform/window_server.h"

namespace platform {

// A rectangle in root-window pixels.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const ScreenRect&) const = default;
};

// A capture's pixels where the capture left them, lent for the length of one call: `height` rows
// of `width` pixels, each blue, green, red and one unused byte, `stride` bytes apart.
struct PixelView {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::size_t stride = 0;
  const std::uint8_t* bgra = nullptr;
};

enum class MouseButton { Left, Middle, Right };
enum class Modifier { Control, Alt, Shift, Super };

// Why keys for the model were refused: nothing but this program's own windows would take them.
inline constexpr std::string_view kFocusIsOurs =
    "the keyboard focus is on this program's own window and no app window could take it; click "
    "into the app's window first";
// Why a click for the model was refused: it would have reached this program's own window.
inline constexpr std::string_view kClickOnOurs =
    "the pointer is over this program's own window, which did not let the click through";

class Screen {
 public:
  virtual ~Screen() = default;

  // The main monitor: the primary monitor, else the first; its origin need not be 0,0.
  virtual core::Result<ScreenRect> main_monitor() = 0;
  // The pixels of `rect` as they are on screen (every window included); `rect` lies inside the
  // root window.
  virtual core::Result<WindowPixels> capture(const ScreenRect& rect) = 0;
  // The same capture, shown to `read` where it lies without a copy of its own: a screenshot
  // that scales the screen down reads the whole screen once instead of copying it first.
  virtual core::Result<void> read_capture(const ScreenRect& rect,
                                          const std::function<void(const PixelView&)>& read) {
    auto pixels = capture(rect);
    if (!pixels) return std::unexpected(pixels.error());
    read(PixelView{pixels->width, pixels->height, pixels->stride, pixels->bgra.data()});
    return {};
  }

  // Absolute pointer move to a root-window pixel.
  virtual core::Result<void> move_pointer(std::int32_t x, std::int32_t y) = 0;
  // One button press or release at the pointer. Successive clicks at one place within the
  // desktop's double-click time count as a double or triple click.
  virtual core::Result<void> button(MouseButton button, bool down) = 0;
  // `clicks` wheel steps; positive scrolls down (or right when `horizontal`).
  virtual core::Result<void> scroll(bool horizontal, std::int32_t clicks) = 0;
  // A modifier key down or up, held between the calls.
  virtual core::Result<void> modifier(Modifier modifier, bool down) = 0;

  // The user's current keyboard layout; nothing when the desktop cannot describe it.
  virtual std::optional<KeyLayout> layout() = 0;
  // One chord to the window with the input focus; every key pressed is released before return.
  virtual core::Result<void> press(const KeyStroke& stroke) = 0;
  // Types `text` into the window with the input focus; fails when nothing has the focus.
  virtual core::Result<void> type(std::string_view text) = 0;

  // Before keys for the model: the input focus on an app's window, never on one of this
  // program's own windows (keys there would type into its own bar, and Return would send it).
  // Focus on our window is moved to the app window under the last click, else the active or
  // topmost app window; fails with kFocusIsOurs when none takes it.
  virtual core::Result<void> focus_for_keys() = 0;
};

// For sessions where the screen cannot be driven (Wayland, no display): every call fails with
// `why`.
std::unique_ptr<Screen> make_unavailable_screen(std::string why);

}  // namespace platform
