// The front end's window commands for the floating bar: its size and placement, a user drag, and
// its switch. They run on the main thread, where the window lives.
#pragma once

#include <memory>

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

 private:
  std::unique_ptr<BarWindow> window_;
};

void register_commands(bridge::CommandRegistry& work, std::shared_ptr<FloatingBar> bar,
                       std::shared_ptr<BarWindowSlot> slot,
                       std::shared_ptr<bridge::EventSink> events);

}  // namespace floating_bar
