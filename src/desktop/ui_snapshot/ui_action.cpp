/*
 * Turns one JSON action object into a typed step and reads that step back as a description or a
 * list of references. UiAction::parse lowers and trims the action word, picks the branch for it,
 * and collects the fields through text_field and reference_field; the first missing field ends the
 * parse with an error. describe and targets then visit the stored variant, so they depend on the
 * step alone and not on the JSON. References are kept as plain text here, with no check that such
 * an element exists.
 */
#include "ui_snapshot/ui_action.h"

#include "core/text.h"
#include "ui_snapshot/text.h"

namespace ui_snapshot {
namespace {

constexpr std::size_t kDescribeLimit = 40;
constexpr std::string_view kMenuPathMessage = "menu needs a path like \"File > Save\"";
constexpr std::string_view kMenuArrow = "\u2192";

// Folds and cuts before quoting, so the limit counts characters of the text rather than of its
// escapes, and the closing quote is always present. Line breaks and tabs have become spaces by
// then: "Jane\nDoe" shows as "Jane Doe".
std::string quoted_excerpt(std::string_view text) {
  return ui_snapshot::quoted_literal(ui_snapshot::clean_text(text, kDescribeLimit));
}

// Menu paths are written "File > Export" or with arrows; blank pieces are dropped.
std::vector<std::string> split_menu_path(std::string_view text) {
  std::vector<std::string> pieces;
  // Trimming happens per piece, so "File > > Export" yields "File" and "Export"; the blank middle
  // piece is dropped.
  auto add = [&](std::string_view piece) {
    std::string_view trimmed = core::trim(piece);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
  };
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '>') {
      add(text.substr(start, pos - start));
      start = pos = pos + 1;
    } else if (text.substr(pos, kMenuArrow.size()) == kMenuArrow) {
      add(text.substr(start, pos - start));
      start = pos = pos + kMenuArrow.size();
    } else {
      ++pos;
    }
  }
  // The last piece has no separator after it, so the loop leaves it over. For an empty text this
  // adds nothing and the path comes back empty.
  add(text.substr(start));
  return pieces;
}

// "pages" when it is a whole number that fits 32 bits, at least 1; 1 in every other case.
std::uint32_t scroll_pages(const core::Json& object) {
  auto found = object.find("pages");
  if (found == object.end()) return 1;
  auto pages = core::json_integer<std::uint32_t>(*found);
  return pages && *pages > 0 ? *pages : 1;
}

}  // namespace

core::Result<ScrollDirection> parse_scroll_direction(std::string_view text) {
  // The lowered and trimmed word is also what the error shows: " Sideways " is reported as
  // "sideways".
  std::string word = core::to_lower(core::trim(text));
  if (word == "up") return ScrollDirection::up;
  if (word == "down") return ScrollDirection::down;
  if (word == "left") return ScrollDirection::left;
  if (word == "right") return ScrollDirection::right;
  return core::fail("unknown scroll direction " + ui_snapshot::quoted_literal(word));
}

std::string_view scroll_direction_word(ScrollDirection direction) {
  switch (direction) {
    case ScrollDirection::up:
      return "up";
    case ScrollDirection::down:
      return "down";
    case ScrollDirection::left:
      return "left";
    case ScrollDirection::right:
      return "right";
  }
  // Reached only for a value outside the enumerators; it gives the function a result on every
  // path.
  return "down";
}

std::optional<std::string> text_field(const core::Json& object,
                                      std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto found = object.find(key);
    // A key holding another type is passed over like a missing one, so {"value": 5, "text": "x"}
    // gives "x" for the keys value and text. An empty string does count as found.
    if (found != object.end() && found->is_string()) return found->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> reference_field(const core::Json& object) {
  auto taken = text_field(object, {"ref", "element"});
  if (!taken) return std::nullopt;
  std::string_view trimmed = core::trim(*taken);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

core::Result<UiAction> UiAction::parse(const core::Json& object) {
  auto raw = text_field(object, {"action"});
  if (!raw) return core::fail("action is required");
  std::string word = core::to_lower(core::trim(*raw));

  // The model's own spelling goes into the message so it recognises its call.
  auto need_ref = [&]() -> core::Result<std::string> {
    if (auto ref = reference_field(object)) return *ref;
    return core::fail(*raw + " needs a ref");
  };
  auto need_value = [&]() -> core::Result<std::string> {
    // An empty string passes as a value, which lets a fill clear its field; only a missing or
    // non-string value fails.
    if (auto value = text_field(object, {"value", "text"})) return *value;
    return core::fail(*raw + " needs a value");
  };

  if (word == "click" || word == "double_click" || word == "hover" || word == "focus") {
    auto ref = need_ref();
    if (!ref) return std::unexpected(ref.error());
    if (word == "click") return UiAction{action::Click{*ref}};
    if (word == "double_click") return UiAction{action::DoubleClick{*ref}};
    if (word == "hover") return UiAction{action::Hover{*ref}};
    return UiAction{action::Focus{*ref}};
  }
  if (word == "fill" || word == "type" || word == "select") {
    // The reference is checked before the value, so a call lacking both is told about the
    // reference first.
    auto ref = need_ref();
    if (!ref) return std::unexpected(ref.error());
    auto value = need_value();
    if (!value) return std::unexpected(value.error());
    if (word == "select") return UiAction{action::Select{*ref, *value}};
    // "type" and "fill" end in the same step, so describe() says "fill" for both.
    return UiAction{action::Fill{*ref, *value}};
  }
  if (word == "check" || word == "uncheck") {
    auto ref = need_ref();
    if (!ref) return std::unexpected(ref.error());
    return UiAction{action::Check{*ref, word == "check"}};
  }
  if (word == "press") {
    // The reference is optional here: a blank or missing one leaves the step without a target
    // instead of failing.
    auto key = text_field(object, {"key", "value"});
    if (!key) return core::fail("press needs a key");
    return UiAction{action::Press{*key, reference_field(object)}};
  }
  if (word == "scroll") {
    // A missing or non-string direction means down, but a string that names no direction is an
    // error.
    auto direction = parse_scroll_direction(text_field(object, {"direction"}).value_or("down"));
    if (!direction) return std::unexpected(direction.error());
    return UiAction{action::Scroll{reference_field(object), *direction, scroll_pages(object)}};
  }
  if (word == "drag") {
    auto ref = need_ref();
    if (!ref) return std::unexpected(ref.error());
    auto to = text_field(object, {"to"});
    if (!to) return core::fail("drag needs a to ref");
    return UiAction{action::Drag{*ref, std::string(core::trim(*to))}};
  }
  if (word == "menu") {
    auto text = text_field(object, {"path", "value"});
    if (!text) return core::fail(std::string(kMenuPathMessage));
    auto path = split_menu_path(*text);
    // A path of separators and blanks only, such as " > ", gets the same message as a missing
    // path.
    if (path.empty()) return core::fail(std::string(kMenuPathMessage));
    return UiAction{action::Menu{std::move(path)}};
  }
  return core::fail("unknown action " + ui_snapshot::quoted_literal(word));
}

std::string UiAction::describe() const {
  // std::visit needs a matching overload for each alternative of Step, so a new step type without
  // one here does not compile.
  struct Describe {
    std::string operator()(const action::Click& a) const { return "click " + a.ref; }
    std::string operator()(const action::DoubleClick& a) const { return "double_click " + a.ref; }
    std::string operator()(const action::Hover& a) const { return "hover " + a.ref; }
    std::string operator()(const action::Focus& a) const { return "focus " + a.ref; }
    std::string operator()(const action::Fill& a) const {
      return "fill " + a.ref + " " + quoted_excerpt(a.value);
    }
    std::string operator()(const action::Select& a) const {
      return "select " + a.ref + " " + quoted_excerpt(a.value);
    }
    std::string operator()(const action::Check& a) const {
      return (a.checked ? "check " : "uncheck ") + a.ref;
    }
    std::string operator()(const action::Press& a) const {
      return "press " + a.key + (a.ref ? " on " + *a.ref : "");
    }
    std::string operator()(const action::Scroll& a) const {
      std::string out = "scroll " + std::string(scroll_direction_word(a.direction));
      // One page is the default and goes unsaid: "scroll down" against "scroll down 2 pages".
      if (a.pages > 1) out += " " + std::to_string(a.pages) + " pages";
      if (a.ref) out += " in " + *a.ref;
      return out;
    }
    std::string operator()(const action::Drag& a) const { return "drag " + a.ref + " to " + a.to; }
    std::string operator()(const action::Menu& a) const {
      // The path is joined with " > " whichever separator the call used, and the limit applies to
      // the joined text, not to each title.
      std::string joined;
      for (const auto& piece : a.path) {
        if (!joined.empty()) joined += " > ";
        joined += piece;
      }
      return "menu " + quoted_excerpt(joined);
    }
  };
  return std::visit(Describe{}, step);
}

std::vector<std::string> UiAction::targets() const {
  return std::visit(
      [](const auto& a) -> std::vector<std::string> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, action::Press> || std::is_same_v<A, action::Scroll>) {
          if (a.ref) return {*a.ref};
          return {};
        } else if constexpr (std::is_same_v<A, action::Drag>) {
          return {a.ref, a.to};
        } else if constexpr (std::is_same_v<A, action::Menu>) {
          return {};
        } else {
          // Every step type not named above lands here and must have a plain ref. A new type with
          // a second or optional reference needs its own branch, as the drag has; otherwise a
          // second one would be left out without a compile error.
          return {a.ref};
        }
      },
      step);
}

}  // namespace ui_snapshot
