/*
 * Serves synthetic captures and logs input as text, with every operation passing through record(),
 * which decides whether it fails and stores its line if not. A refused operation therefore leaves
 * no trace in events_. Captures and monitor queries pass an empty event: they can fail like the
 * rest, but captures go into their own list of rectangles.
 */
#include "support/fake_screen.h"

#include <fmt/format.h>

namespace test {

core::Result<void> FakeScreen::record(const std::string& operation, std::string event) {
  std::lock_guard lock(mutex_);
  if (auto failure = failures.find(operation); failure != failures.end()) {
    auto left = fail_after.find(operation);
    if (left == fail_after.end()) return core::fail(failure->second);
    // With fail_after at 2, two calls see 2 and 1 and pass, the third sees 0 and fails, and later
    // ones see negative numbers and pass again. Starting at 0 fails just the first call.
    if (left->second-- == 0) return core::fail(failure->second);
  }
  if (!event.empty()) events_.push_back(std::move(event));
  return {};
}

core::Result<platform::ScreenRect> FakeScreen::main_monitor() {
  if (auto failed = record("monitor", ""); !failed) return std::unexpected(failed.error());
  if (!monitor) return platform::ScreenRect{};
  return *monitor;
}

core::Result<platform::WindowPixels> FakeScreen::capture(const platform::ScreenRect& rect) {
  // Runs before the failure check and outside the lock, so it also runs for a capture that then
  // fails, and it can call events() or clear().
  if (on_capture) on_capture();
  if (auto failed = record("capture", ""); !failed) return std::unexpected(failed.error());
  {
    std::lock_guard lock(mutex_);
    captures_.push_back(rect);
  }
  platform::WindowPixels pixels;
  pixels.width = rect.width;
  pixels.height = rect.height;
  pixels.stride = static_cast<std::size_t>(rect.width) * 4 + 8;  // rows padded, as servers do
  if (short_rows) pixels.stride = static_cast<std::size_t>(rect.width) * 2;
  // Every byte gets the fill, including the fourth of each pixel and the row padding; paint below
  // overwrites only the first three bytes.
  pixels.bgra.assign(pixels.stride * static_cast<std::size_t>(rect.height), fill.load());
  if (paint) {
    for (std::int32_t y = 0; y < rect.height; ++y) {
      for (std::int32_t x = 0; x < rect.width; ++x) {
        // paint gets screen coordinates, the buffer offset local ones: for a capture at 100,50 and
        // 10 wide, x 2 and y 1 ask for paint(102, 51) and land at 1 * 48 + 2 * 4 = 56.
        std::uint8_t grey = paint(rect.x + x, rect.y + y);
        std::uint8_t* p = pixels.bgra.data() + static_cast<std::size_t>(y) * pixels.stride +
                          static_cast<std::size_t>(x) * 4;
        p[0] = p[1] = p[2] = grey;
      }
    }
  }
  return pixels;
}

core::Result<void> FakeScreen::move_pointer(std::int32_t x, std::int32_t y) {
  return record("move", fmt::format("move {},{}", x, y));
}

core::Result<void> FakeScreen::button(platform::MouseButton button, bool down) {
  const char* name = button == platform::MouseButton::Left    ? "left"
                     : button == platform::MouseButton::Right ? "right"
                                                              : "middle";
  return record("button", fmt::format("{} {}", down ? "down" : "up", name));
}

core::Result<void> FakeScreen::scroll(bool horizontal, std::int32_t clicks) {
  return record("scroll", fmt::format("scroll {} {}", horizontal ? "h" : "v", clicks));
}

core::Result<void> FakeScreen::modifier(platform::Modifier modifier, bool down) {
  const char* name = modifier == platform::Modifier::Control ? "control"
                     : modifier == platform::Modifier::Alt   ? "alt"
                     : modifier == platform::Modifier::Shift ? "shift"
                                                             : "super";
  return record("modifier", fmt::format("mod {} {}", name, down ? "down" : "up"));
}

core::Result<void> FakeScreen::press(const platform::KeyStroke& stroke) {
  std::string text = "press ";
  if (stroke.control) text += "ctrl+";
  if (stroke.alt) text += "alt+";
  if (stroke.shift) text += "shift+";
  if (stroke.super) text += "super+";
  if (const auto* code = std::get_if<std::uint16_t>(&stroke.key)) {
    text += fmt::format("code{}", *code);
  } else {
    const auto& place = std::get<platform::KeyPlace>(stroke.key);
    text += fmt::format("key{}", place.keycode);
    // Zero group and level are left out: keycode 38 gives "key38", and "key38l1" at level 1.
    if (place.group != 0) text += fmt::format("g{}", place.group);
    if (place.level != 0) text += fmt::format("l{}", place.level);
  }
  return record("press", std::move(text));
}

core::Result<void> FakeScreen::type(std::string_view text) {
  return record("type", fmt::format("type \"{}\"", text));
}

}  // namespace test
