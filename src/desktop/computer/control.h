// The computer tool's actuator: the model's 1280 by 800 space mapped onto the main monitor,
// screenshots in that space, and one `ComputerAction` turned into pointer and keyboard input.
// Every operation blocks (captures, input, the one-second wait); callers use the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "computer/action.h"
#include "computer/computer_error.h"
#include "core/clock.h"
#include "platform/screen.h"

namespace computer {

inline constexpr std::int32_t kModelWidth = 1280;
inline constexpr std::int32_t kModelHeight = 800;
// Texts longer than this many characters are pasted rather than typed.
inline constexpr std::size_t kLongestTypedText = 20;
// The most wheel steps one "scroll" makes, whatever amount the model asks for.
inline constexpr std::int32_t kMaxScrollClicks = 50;
inline constexpr int kScreenshotQuality = 60;
inline constexpr std::size_t kScreenshotReserve = 200000;

// Posts a paste chord to the focused app: "ctrl+v", or a terminal's "ctrl+shift+v".
using PostChord = std::function<std::expected<void, ComputerError>(std::string_view chord)>;
// Types the text key by key, for an app that no chord pastes into.
using TypeInstead = std::function<std::expected<void, ComputerError>()>;
// Puts `text` into the focused app through the clipboard with the chord that pastes there, or
// types it where none does.
using PasteHook = std::function<std::expected<void, ComputerError>(
    std::string_view text, const PostChord& post_chord, const TypeInstead& type_instead)>;

// True for texts of more than kLongestTypedText characters (Unicode scalar values, not bytes).
bool should_paste(std::string_view text);

class ComputerControl {
 public:
  // Reads the main monitor once; "No monitor found" when the desktop lists none.
  static std::expected<ComputerControl, ComputerError> open(
      std::shared_ptr<platform::Screen> screen, core::Clock& clock = core::real_clock());

  // The main monitor's size in pixels, read when the control was made.
  std::uint32_t width() const { return static_cast<std::uint32_t>(monitor_.width); }
  std::uint32_t height() const { return static_cast<std::uint32_t>(monitor_.height); }

  // A model point on the screen (root pixels): scaled by truncation, offset by the monitor's
  // origin.
  std::pair<std::int32_t, std::int32_t> map_point(Point model) const;
  // The model-space rectangle between two corners in either order, on the current main monitor
  // (root pixels), clipped to it; a Screenshot error when nothing of it is on screen.
  std::expected<platform::ScreenRect, ComputerError> map_region(
      const Region& region, const platform::ScreenRect& monitor) const;

  // The whole main monitor, resized to exactly 1280 by 800 (nearest neighbour), Base64 JPEG.
  std::expected<std::string, ComputerError> take_screenshot() const;
  // A region of the main monitor at its native resolution, Base64 JPEG.
  std::expected<std::string, ComputerError> take_screenshot_region(const Region& region) const;

  // The image for "screenshot" and "zoom"; nothing for the other actions.
  std::expected<std::optional<std::string>, ComputerError> perform_action(
      const ComputerAction& action) const;

  // A chord as the model writes it ("cmd+shift+t"), its character found on the current layout.
  std::expected<void, ComputerError> press_key(std::string_view chord) const;
  // Presses a modifier and keeps it down until `release_held_keys`.
  std::expected<void, ComputerError> hold_key(std::string_view name) const;
  // Releases what `hold_key` pressed and a button "left_mouse_down" left down; the end of every
  // computer tool call calls it, however the call ended, and so does the program's exit.
  void release_held_keys() const;
  // Types into the focused window; fails when nothing has the focus.
  std::expected<void, ComputerError> type_text(std::string_view text) const;

  // Texts of more than 20 characters go through `paste`; without one they are typed.
  void set_paste(PasteHook paste) const;

  platform::Screen& screen() const;
  core::Clock& clock() const;

 private:
  struct State;
  ComputerControl(std::shared_ptr<State> state, platform::ScreenRect monitor)
      : state_(std::move(state)), monitor_(monitor) {}

  std::expected<void, ComputerError> move_to(Point model) const;
  std::expected<void, ComputerError> click(const ComputerAction& action,
                                           platform::MouseButton button, int count) const;
  std::expected<void, ComputerError> scroll(const ComputerAction& action) const;
  std::expected<void, ComputerError> type_action(const std::string& text) const;
  // Keeps the list of buttons left down up to date.
  void note_button(platform::MouseButton button, bool down) const;

  std::shared_ptr<State> state_;
  platform::ScreenRect monitor_;
};

// Encodes tightly packed RGB pixels as Base64 JPEG at `quality`.
std::expected<std::string, ComputerError> encode_jpeg(const std::vector<std::uint8_t>& rgb,
                                                      int width, int height, int quality,
                                                      std::size_t reserve);
// Blue-green-red-x pixels resized to exactly `width` by `height` by nearest neighbour, as RGB.
std::vector<std::uint8_t> nearest_rgb(const platform::WindowPixels& pixels, int width, int height);
std::vector<std::uint8_t> nearest_rgb(const platform::PixelView& pixels, int width, int height);

}  // namespace computer
