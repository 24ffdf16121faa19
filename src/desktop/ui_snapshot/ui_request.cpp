/*
 * Turns the JSON input of a UI tool call into one request: either a snapshot to render or a list
 * of actions to run. UiRequest::parse chooses by tool name, and each action tool ends in the same
 * vector, whether it came from a single action, a list of fields or a batch. Snapshot options fall
 * back to defaults when malformed, while a malformed action fails the whole call, so no partly
 * parsed list is returned.
 */
#include "ui_snapshot/ui_request.h"

#include "core/text.h"

namespace ui_snapshot {
namespace {

// A blank string counts as absent, so callers need not tell "" from a missing key.
std::optional<std::string> trimmed_text(const core::Json& input, std::string_view key) {
  auto text = text_field(input, {key});
  if (!text) return std::nullopt;
  std::string_view trimmed = core::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

SnapshotRequest parse_snapshot(const core::Json& input) {
  SnapshotRequest request;
  request.find = trimmed_text(input, "find");
  if (input.is_object()) {
    if (auto page = input.find("page"); page != input.end()) {
      // Page 0 becomes 1, and a value that is not a fitting integer leaves the request's default
      // page in place.
      if (auto number = core::json_integer<std::size_t>(*page))
        request.page = std::max<std::size_t>(*number, 1);
    }
    if (auto shot = input.find("screenshot"); shot != input.end() && shot->is_boolean())
      request.screenshot = shot->get<bool>();
  }
  return request;
}

core::Result<std::vector<UiAction>> parse_fields(const core::Json& input) {
  // An input that is not an object yields input.end(), so the test below reports it just like a
  // missing list.
  auto fields = input.is_object() ? input.find("fields") : input.end();
  if (fields == input.end() || !fields->is_array()) return core::fail("fields is required");
  std::vector<UiAction> actions;
  std::size_t number = 0;
  for (const auto& entry : *fields) {
    // Entries are numbered from 1 for the message: a bad second entry gives "field 2: value is
    // required".
    ++number;
    auto ref = reference_field(entry);
    if (!ref) return core::fail("field " + std::to_string(number) + ": ref is required");
    auto value = text_field(entry, {"value", "text"});
    if (!value) return core::fail("field " + std::to_string(number) + ": value is required");
    actions.push_back(UiAction{action::Fill{*ref, *value}});
  }
  return actions;
}

core::Result<std::vector<UiAction>> parse_batch(const core::Json& input) {
  auto list = input.is_object() ? input.find("actions") : input.end();
  if (list == input.end() || !list->is_array()) return core::fail("actions is required");
  std::vector<UiAction> actions;
  std::size_t number = 0;
  for (const auto& entry : *list) {
    ++number;
    auto parsed = UiAction::parse(entry);
    if (!parsed) {
      // The first bad entry ends the parse, and its own error follows the number, as in "action 3:
      // click needs a ref".
      return core::fail("action " + std::to_string(number) + ": " + parsed.error().message());
    }
    actions.push_back(std::move(*parsed));
  }
  return actions;
}

// Counted only once every entry parsed, so a malformed entry is reported before the count.
core::Result<std::vector<UiAction>> within_bounds(core::Result<std::vector<UiAction>> actions) {
  // An earlier parse error passes through unchanged; it must be tested first because the size
  // checks read the list.
  if (!actions) return actions;
  if (actions->empty()) return core::fail("give at least one action");
  if (actions->size() > kMaxActionsPerCall)
    return core::fail("at most " + std::to_string(kMaxActionsPerCall) + " actions per call");
  return actions;
}

}  // namespace

core::Result<UiRequest> UiRequest::parse(std::string_view tool_name, const core::Json& input) {
  std::optional<std::string> app = trimmed_text(input, "app");
  if (tool_name == "ui_snapshot") return UiRequest{std::move(app), parse_snapshot(input)};

  core::Result<std::vector<UiAction>> actions;
  if (tool_name == "ui_act") {
    auto one = UiAction::parse(input);
    if (!one) return std::unexpected(one.error());
    // A single action skips within_bounds, as its list holds exactly one entry.
    actions = std::vector<UiAction>{std::move(*one)};
  } else if (tool_name == "fill_fields") {
    actions = within_bounds(parse_fields(input));
  } else if (tool_name == "ui_batch") {
    actions = within_bounds(parse_batch(input));
  } else {
    return core::fail(std::string(tool_name) + " is not a UI tool");
  }
  if (!actions) return std::unexpected(actions.error());
  return UiRequest{std::move(app), ActionsRequest{std::move(*actions)}};
}

}  // namespace ui_snapshot
