// One element action as the model asked for it (click, fill, press, ...), parsed from the JSON
// of one action object, with the small operations the executor, the drivers and the risk policy
// need: a one-line description, the references it touches, and re-targeting onto a fresh
// snapshot when its references went stale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "ui_snapshot/snapshot.h"

namespace ui_snapshot {

enum class ScrollDirection { up, down, left, right };

// "up", "down", "left", "right" in any case and with surrounding white space; anything else
// fails with `unknown scroll direction "<word>"`.
core::Result<ScrollDirection> parse_scroll_direction(std::string_view text);
std::string_view scroll_direction_word(ScrollDirection direction);

// The value of the first of `keys` that holds a JSON string, unchanged.
std::optional<std::string> text_field(const core::Json& object,
                                      std::initializer_list<std::string_view> keys);
// The element reference of an action object: "ref", else "element", trimmed; nothing when the
// string found is blank (a blank "ref" hides a usable "element").
std::optional<std::string> reference_field(const core::Json& object);

namespace action {
struct Click {
  std::string ref;
  bool operator==(const Click&) const = default;
};
struct DoubleClick {
  std::string ref;
  bool operator==(const DoubleClick&) const = default;
};
struct Hover {
  std::string ref;
  bool operator==(const Hover&) const = default;
};
struct Focus {
  std::string ref;
  bool operator==(const Focus&) const = default;
};
// "fill" and "type": replaces the field's whole value; an empty value clears it.
struct Fill {
  std::string ref;
  std::string value;
  bool operator==(const Fill&) const = default;
};
// Chooses the option with this label.
struct Select {
  std::string ref;
  std::string value;
  bool operator==(const Select&) const = default;
};
// "check" (checked) and "uncheck".
struct Check {
  std::string ref;
  bool checked = true;
  bool operator==(const Check&) const = default;
};
// A key chord, kept as written; with a ref the element is focused first.
struct Press {
  std::string key;
  std::optional<std::string> ref;
  bool operator==(const Press&) const = default;
};
struct Scroll {
  std::optional<std::string> ref;
  ScrollDirection direction = ScrollDirection::down;
  std::uint32_t pages = 1;
  bool operator==(const Scroll&) const = default;
};
// Only the browser driver carries out drags.
struct Drag {
  std::string ref;
  std::string to;
  bool operator==(const Drag&) const = default;
};
// Menu titles from the menu bar down to the item; only native apps have menus.
struct Menu {
  std::vector<std::string> path;
  bool operator==(const Menu&) const = default;
};
}  // namespace action

struct UiAction {
  using Step = std::variant<action::Click, action::DoubleClick, action::Hover, action::Focus,
                            action::Fill, action::Select, action::Check, action::Press,
                            action::Scroll, action::Drag, action::Menu>;
  Step step;

  // Parses one action object; the error says what is missing in words the model can act on.
  static core::Result<UiAction> parse(const core::Json& object);

  // "click e12", "fill e3 \"Jane\"", "scroll down 2 pages in e7", ...
  std::string describe() const;
  // The references the action touches, in order (a drag: its element, then its drop target).
  std::vector<std::string> targets() const;

  bool operator==(const UiAction&) const = default;
};

}  // namespace ui_snapshot
