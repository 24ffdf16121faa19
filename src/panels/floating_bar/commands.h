// The front end's window commands for the floating bar: its size and placement, a user drag, and
// its switch. They run on the main thread, where the window lives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_registry.h"
#include "bridge/event_sink.h"
#include "floating_bar/bar_window.h"
#include "floating_bar/floating_bar.h"

namespace floating_bar {

// The main window once the windows exist; until then (and in programs without windows) the
// commands act as if it did not exist. Main thread only.
class BarWindowSlot {
 public:
  void set(std::unique_ptr<BarWindow> window) { window_ = std::move(window); }
  BarWindow& window();

  // How a window command learns which window's page sent it (none: the main window's) and
  // reaches another window by its label.
  void set_asking(std::function<std::optional<std::string>()> label,
                  std::function<std::unique_ptr<BarWindow>(std::string_view)> window_of) {
    asking_label_ = std::move(label);
    window_of_ = std::move(window_of);
  }
  // The window whose page sent the command being answered, when it is not the main window.
  std::unique_ptr<BarWindow> asking_other_window() const;

 private:
  std::unique_ptr<BarWindow> window_;
  std::function<std::optional<std::string>()> asking_label_;
  std::function<std::unique_ptr<BarWindow>(std::string_view)> window_of_;
};

void register_commands(bridge::CommandRegistry& work, std::shared_ptr<FloatingBar> bar,
                       std::shared_ptr<BarWindowSlot> slot,
                       std::shared_ptr<bridge::EventSink> events);

}  // namespace floating_bar
