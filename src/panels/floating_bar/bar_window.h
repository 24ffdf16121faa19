// What the floating bar needs of the program's main window and its panel, so that the placement
// and persistence rules run without a window system in tests.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "floating_bar/prefs.h"

namespace floating_bar {

class BarWindow {
 public:
  virtual ~BarWindow() = default;
  // The main window exists (its web view was created).
  virtual bool exists() const = 0;
  // Size and position in logical units; failures are ignored by the callers.
  virtual void set_size(double width, double height) = 0;
  virtual void set_position(double x, double y) = 0;
  // The main window has become a panel (before that it is neither shown nor hidden here).
  virtual bool has_panel() const = 0;
  virtual bool panel_visible() const = 0;
  // With focus the panel takes keyboard input and its web view the focus; without, it only
  // appears.
  virtual void show(bool focus) = 0;
  virtual void hide() = 0;
  // The window's scale factor (1.0 when unknown) and outer size in physical pixels.
  virtual double scale_factor() const = 0;
  virtual std::optional<std::pair<int, int>> outer_size() const = 0;
  // Hands the window to the window manager to follow the pointer; the error's text otherwise.
  virtual std::expected<void, std::string> start_drag() = 0;
  // The screens, primary first; empty off the main thread or without screens.
  virtual std::vector<Display> displays() const = 0;
};

}  // namespace floating_bar
