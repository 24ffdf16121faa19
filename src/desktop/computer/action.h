// One input of the computer tool: the action and its arguments in the model's 1280 by 800
// screen space, with its JSON reader and writer, and a call's list of steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace computer {

using Point = std::pair<std::int32_t, std::int32_t>;
using Region = std::array<std::int32_t, 4>;  // x0, y0, x1, y1: two corners in either order

struct ComputerAction {
  std::string action;  // empty when the input has none
  std::optional<Point> coordinate;
  std::optional<Point> start_coordinate;
  std::optional<std::string> text;  // typed text, a key chord, or a click's modifiers
  std::optional<std::string> scroll_direction;
  std::optional<std::int32_t> scroll_amount;
  std::optional<std::string> key;  // the modifier of "hold_key"
  std::optional<Region> region;
  std::optional<std::vector<ComputerAction>> actions;

  // Other members are ignored and null is absent; a member of the wrong type fails with the
  // reader's type error. Nested `actions` are read by the same rules.
  static core::Result<ComputerAction> read(const core::Json& value);
  // The eight fields always (absent as null), `actions` only when present.
  core::Json write() const;

  // The steps of one call: the `actions` list when it has any (each step's own list dropped),
  // else the record itself. "every step needs an action" when a step has no name.
  static std::expected<std::vector<ComputerAction>, std::string> parse_sequence(
      const core::Json& input);

  // Whether the action is meant to change what the screen shows.
  bool expects_visible_change() const;

  bool operator==(const ComputerAction&) const = default;
};

}  // namespace computer
