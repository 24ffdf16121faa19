// A screen that records the input it would have made ("move 720,450", "down left", "up left",
// "scroll v 3", "mod control down", "press ctrl+key38", "type \"abc\"") and serves captures
// drawn by a test; failures on demand.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace test {

class FakeScreen final : public platform::Screen {
 public:
  std::optional<platform::ScreenRect> monitor = platform::ScreenRect{0, 0, 1440, 900};
  std::optional<platform::KeyLayout> current_layout;
  // The grey level of every pixel when `paint` is unset; a test changes it to change the screen.
  std::atomic<std::uint8_t> fill{128};
  // The colour (grey level) of each pixel of a capture, by root position. Called for each pixel,
  // so tests keep it cheap.
  std::function<std::uint8_t(std::int32_t x, std::int32_t y)> paint;
  // A capture whose rows are shorter than its width says (a reply cut short).
  std::atomic<bool> short_rows{false};
  // Runs before each capture (to change the screen between frames).
  std::function<void()> on_capture;
  // An operation named here ("monitor", "capture", "move", "button", "scroll", "modifier",
  // "press", "type") fails with the text: every time, or only once after `fail_after` successes
  // of it when that is set.
  std::map<std::string, std::string> failures;
  std::map<std::string, int> fail_after;

  core::Result<platform::ScreenRect> main_monitor() override;
  core::Result<platform::WindowPixels> capture(const platform::ScreenRect& rect) override;
  core::Result<void> move_pointer(std::int32_t x, std::int32_t y) override;
  core::Result<void> button(platform::MouseButton button, bool down) override;
  core::Result<void> scroll(bool horizontal, std::int32_t clicks) override;
  core::Result<void> modifier(platform::Modifier modifier, bool down) override;
  std::optional<platform::KeyLayout> layout() override { return current_layout; }
  core::Result<void> press(const platform::KeyStroke& stroke) override;
  core::Result<void> type(std::string_view text) override;
  // Records nothing; fails as "focus" when a test asks.
  core::Result<void> focus_for_keys() override { return record("focus", ""); }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<platform::ScreenRect> captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    captures_.clear();
  }

 private:
  core::Result<void> record(const std::string& operation, std::string event);

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<platform::ScreenRect> captures_;
};

}  // namespace test
