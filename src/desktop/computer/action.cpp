/*
 * Reads a computer tool call from JSON into ComputerAction records, writes them back, and settles
 * which steps a call runs. Input flows from parse_sequence through read into read_at, which calls
 * itself for nested `actions` and counts the depth as it goes. The small readers share one
 * convention: an error for a wrong type, an empty optional for a member that is missing or null,
 * and otherwise the value. The first failing member ends the whole read, so no half-filled record
 * reaches the caller.
 */
#include "computer/action.h"

#include <array>
#include <string_view>

namespace computer {
namespace {

// The pointer refers into `object` and is good only while that object lives unchanged.
const core::Json* field(const core::Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Two layers: the Result tells whether the type was right, the optional inside it whether the
// member was there.
core::Result<std::optional<std::string>> read_text(const core::Json& object, std::string_view key) {
  const core::Json* value = field(object, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return core::fail(core::invalid_type_error(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

// Takes exactly N integers: [10, 20, 30] read with N = 2 fails with "invalid length 3, expected a
// tuple of size 2".
template <std::size_t N>
core::Result<std::optional<std::array<std::int32_t, N>>> read_numbers(const core::Json& object,
                                                                      std::string_view key,
                                                                      std::string_view expected) {
  const core::Json* value = field(object, key);
  if (value == nullptr) return std::optional<std::array<std::int32_t, N>>();
  if (!value->is_array()) return core::fail(core::invalid_type_error(*value, expected));
  if (value->size() != N)
    return core::fail("invalid length " + std::to_string(value->size()) + ", expected " +
                      std::string(expected));
  std::array<std::int32_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    // An element that does not convert is reported by itself, not as a fault of the whole array.
    auto number = core::json_integer<std::int32_t>((*value)[i]);
    if (!number) return core::fail(core::invalid_type_error((*value)[i], "i32"));
    out[i] = *number;
  }
  return std::optional(out);
}

// The first dereference reaches the optional, the second the array, so an absent point must be
// returned before the second.
core::Result<std::optional<Point>> read_point(const core::Json& object, std::string_view key) {
  auto numbers = read_numbers<2>(object, key, "a tuple of size 2");
  if (!numbers) return std::unexpected(numbers.error());
  if (!*numbers) return std::optional<Point>();
  return std::optional<Point>(Point{(**numbers)[0], (**numbers)[1]});
}

// `depth` is the number of `actions` lists around this record, 0 for the outermost. Members are
// read in a fixed order, which decides the error reported when several are wrong.
core::Result<ComputerAction> read_at(const core::Json& value, int depth) {
  if (!value.is_object())
    return core::fail(core::invalid_type_error(value, "struct ComputerAction"));
  ComputerAction action;
  if (auto name = read_text(value, "action"); !name) {
    return std::unexpected(name.error());
  } else if (*name) {
    action.action = std::move(**name);
  }
  auto coordinate = read_point(value, "coordinate");
  if (!coordinate) return std::unexpected(coordinate.error());
  action.coordinate = *coordinate;
  auto start = read_point(value, "start_coordinate");
  if (!start) return std::unexpected(start.error());
  action.start_coordinate = *start;
  for (auto [key, slot] :
       {std::pair{"text", &action.text}, std::pair{"scroll_direction", &action.scroll_direction},
        std::pair{"key", &action.key}}) {
    auto text = read_text(value, key);
    if (!text) return std::unexpected(text.error());
    *slot = std::move(*text);
  }
  if (const core::Json* amount = field(value, "scroll_amount")) {
    auto number = core::json_integer<std::int32_t>(*amount);
    if (!number) return core::fail(core::invalid_type_error(*amount, "i32"));
    action.scroll_amount = *number;
  }
  auto region = read_numbers<4>(value, "region", "a tuple of size 4");
  if (!region) return std::unexpected(region.error());
  action.region = *region;
  if (const core::Json* nested = field(value, "actions")) {
    if (!nested->is_array()) return core::fail(core::invalid_type_error(*nested, "a sequence"));
    // Bounds the recursion, and so the stack. A record at the limit is still read, but fails if it
    // carries a list, even an empty one.
    if (depth >= core::kMaxJsonDepth) return core::fail("recursion limit exceeded");
    std::vector<ComputerAction> steps;
    steps.reserve(nested->size());
    for (const auto& item : *nested) {
      auto step = read_at(item, depth + 1);
      if (!step) return std::unexpected(step.error());
      steps.push_back(std::move(*step));
    }
    action.actions = std::move(steps);
  }
  return action;
}

template <class T>
core::Json or_null(const std::optional<T>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

core::Result<ComputerAction> ComputerAction::read(const core::Json& value) {
  return read_at(value, 0);
}

// Absent arguments become null, which field() reads as absent again.
core::Json ComputerAction::write() const {
  core::Json out = core::Json::object();
  out["action"] = action;
  auto point = [](const std::optional<Point>& p) {
    return p ? core::Json::array({p->first, p->second}) : core::Json(nullptr);
  };
  out["coordinate"] = point(coordinate);
  out["start_coordinate"] = point(start_coordinate);
  out["text"] = or_null(text);
  out["scroll_direction"] = or_null(scroll_direction);
  out["scroll_amount"] = or_null(scroll_amount);
  out["key"] = or_null(key);
  out["region"] = region
                      ? core::Json::array({(*region)[0], (*region)[1], (*region)[2], (*region)[3]})
                      : core::Json(nullptr);
  // An empty list is written as [] and an absent one is left out, so the two stay distinct when
  // read back.
  if (actions) {
    core::Json list = core::Json::array();
    for (const auto& step : *actions)
      list.push_back(step.write());
    out["actions"] = std::move(list);
  }
  return out;
}

std::expected<std::vector<ComputerAction>, std::string> ComputerAction::parse_sequence(
    const core::Json& input) {
  auto outer = read(input);
  if (!outer) return std::unexpected(outer.error().display());
  std::vector<ComputerAction> steps;
  // With a filled list the outer record's own action and arguments are unused.
  // {"action":"wait","actions":[]} has an empty list and yields the single step "wait".
  if (outer->actions && !outer->actions->empty()) {
    steps = std::move(*outer->actions);
  } else {
    steps.push_back(std::move(*outer));
  }
  for (auto& step : steps) {
    // Nested lists are dropped, not expanded.
    step.actions.reset();
    // One unnamed step rejects the whole call. A step holding only a nested list fails here too,
    // since that list has just been dropped.
    if (step.action.empty()) return std::unexpected(std::string("every step needs an action"));
  }
  return steps;
}

// The match is exact and case-sensitive; names outside the table, such as "mouse_move" or "wait",
// give false.
bool ComputerAction::expects_visible_change() const {
  static constexpr std::array<std::string_view, 9> kChanging = {
      "key",          "type",         "scroll",       "left_click",     "right_click",
      "middle_click", "double_click", "triple_click", "left_click_drag"};
  for (auto name : kChanging)
    if (action == name) return true;
  return false;
}

}  // namespace computer
