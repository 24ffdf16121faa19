// The floating bar's state: its saved places and switch (in "floating-bar.json"), the last
// window request, and the recording of a new place while the user drags the bar. Everything
// but the deferred save runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/event_sink.h"
#include "floating_bar/bar_window.h"
#include "floating_bar/prefs.h"

namespace floating_bar {

// The settings file, in the program's data folder.
inline constexpr std::string_view kSettingsFileName = "floating-bar.json";

// Runs `task` once after `delay` on a background task of the runtime.
using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

class FloatingBar : public std::enable_shared_from_this<FloatingBar> {
 public:
  // Reads the settings file; a missing one gives the defaults, and so does one that cannot be
  // used (unreadable, over the settings bound, malformed), which is then named once in the log.
  static std::shared_ptr<FloatingBar> load(std::filesystem::path path, Scheduler schedule);

  // Sizes, moves, shows or hides the main window for a request of the front end.
  void apply(BarWindow& window, const WindowState& state, bool focus, bool reveal);
  // At start-up, before the front end's first request: shows the main window at its place in
  // `state` without the focus, when the bar is to be shown and the window is hidden. Its page
  // draws nothing until its first view, which asks for its own window; that request is the
  // bar's state (this one is not kept).
  void show_at_start(BarWindow& window, const WindowState& state);
  // Arms the recording of the drag's moves as the bar's new place.
  std::expected<void, std::string> start_window_drag(BarWindow& window);
  // A move of the main window to (x, y) physical pixels.
  void on_moved(BarWindow& window, std::int32_t x, std::int32_t y);
  // A fresh screen list (the display watcher's check every 2 s).
  void reposition(BarWindow& window, const std::vector<Display>& displays);

  bool is_visible() const;
  void set_visible(BarWindow& window, bridge::EventSink& events, bool visible);
  void open(bridge::EventSink& events);
  void toggle_from_tray(BarWindow& window, bridge::EventSink& events);

  Prefs prefs() const;
  std::optional<WindowState> last_state() const;

  static constexpr std::chrono::milliseconds kSaveDelay{400};

 private:
  FloatingBar(std::filesystem::path path, Prefs prefs, Scheduler schedule);
  void save_if_latest(std::uint64_t ticket);
  // Writes the settings as they are when the write starts; one writer at a time, so the file
  // always ends with the latest settings and is never torn.
  void persist();

  struct Inner {
    std::vector<Display> displays;
    Prefs prefs;
    std::optional<WindowState> last_state;
    std::uint64_t moves = 0;
    bool dragging = false;
  };

  const std::filesystem::path path_;
  const Scheduler schedule_;
  mutable std::mutex mutex_;  // guards inner_; never held across window, file or event work
  Inner inner_;
  std::mutex write_mutex_;
};

}  // namespace floating_bar
