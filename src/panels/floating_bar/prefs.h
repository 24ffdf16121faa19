// Where the floating bar goes: the screens it can live on, the user's saved places and the rule
// that turns a requested size into a window frame. All values are logical units in one space
// whose origin is the top-left corner of the primary screen.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace floating_bar {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct Display {
  std::string key;  // "<name>@<width>x<height>"
  Rect frame;
  Rect visible_frame;  // what the desktop leaves for windows (no panels or docks)
  bool operator==(const Display&) const = default;
};

// Screens with the same name and size share a key, so a saved place follows the screen model.
std::string display_key(std::string_view name, double width, double height);

enum class Placement { bar, anchored, centered };

// "bar", "anchored", "centered", or an object whose only member is one of them with null.
std::optional<Placement> read_placement(const core::Json& value);

struct WindowState {
  double width = 0;
  double height = 0;
  Placement placement = Placement::bar;
  bool operator==(const WindowState&) const = default;
};

struct Prefs {
  std::optional<std::string> display;   // the key of the screen the bar lives on
  std::map<std::string, Rect> anchors;  // per screen key; x and y relative to that screen
  bool visible = true;

  // The frame for a window of width x height on the chosen screen; none without screens.
  std::optional<Rect> frame_for(const std::vector<Display>& displays, double width, double height,
                                Placement placement) const;
  bool operator==(const Prefs&) const = default;
};

// The settings file: every key optional, unknown keys ignored, a duplicate key or a wrong type
// refused (the caller then uses the defaults).
core::Result<Prefs> read_prefs(std::string_view text);
// Why `read_prefs` refused the text, quoting none of it: the JSON problem, or "not the bar's
// settings" for JSON of another form.
std::string prefs_problem(std::string_view text);
// Two-space indentation, keys "visible", "display", "anchors", no final line break.
std::string write_prefs(const Prefs& prefs);

// The screen whose frame overlaps `window` most (a later screen wins a tie); none when no
// screen overlaps it.
const Display* largest_overlap(const std::vector<Display>& displays, const Rect& window);

}  // namespace floating_bar
