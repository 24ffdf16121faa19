/*
 * Reads a computer call into steps, rates each step and joins the results into one record and one
 * summary. The whole input is checked before a step is rated, so one bad field anywhere gives the
 * fixed "Invalid computer call" result and no partial rating. Safety checks sent along with the
 * call are added last: they extend the summary and force a question.
 */
#include "tool_policy/computer_rating.h"

#include "tool_policy/labels.h"
#include "tool_policy/summary_text.h"
#include "ui_snapshot/text.h"

namespace tool_policy {
namespace {

// A field given as null counts as absent.
const core::Json* field(const core::Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Each item must fit in 32 signed bits, so [640, 412] passes for length 2, while [640, 412.5] or
// [640] does not.
bool is_int_array(const core::Json& value, std::size_t length) {
  if (!value.is_array() || value.size() != length) return false;
  for (const auto& item : value)
    if (!core::json_integer<std::int32_t>(item)) return false;
  return true;
}

// Checks the nine fields of one step (and, by the same rules, every nested step) and takes out
// what the rating needs.
core::Result<ComputerStep> read_step(const core::Json& object, int depth) {
  if (!object.is_object())
    return core::fail(core::invalid_type_error(object, "struct ComputerAction"));
  ComputerStep step;
  // All three text fields are checked, though only "text" is kept. The later read of "text" relies
  // on this loop having refused other types.
  for (std::string_view key : {"text", "scroll_direction", "key"}) {
    const core::Json* value = field(object, key);
    if (value != nullptr && !value->is_string())
      return core::fail(core::invalid_type_error(*value, "a string"));
  }
  if (const core::Json* action = field(object, "action")) {
    if (!action->is_string()) return core::fail(core::invalid_type_error(*action, "a string"));
    step.action = action->get<std::string>();
  }
  if (const core::Json* text = field(object, "text")) step.text = text->get<std::string>();
  for (std::string_view key : {"coordinate", "start_coordinate"}) {
    const core::Json* value = field(object, key);
    if (value != nullptr && !is_int_array(*value, 2))
      return core::fail(core::invalid_type_error(*value, "a pair of integers"));
  }
  if (const core::Json* coordinate = field(object, "coordinate")) {
    // Both conversions can be dereferenced because is_int_array has already accepted the pair.
    step.coordinate = std::pair{*core::json_integer<std::int32_t>((*coordinate)[0]),
                                *core::json_integer<std::int32_t>((*coordinate)[1])};
  }
  if (const core::Json* amount = field(object, "scroll_amount");
      amount != nullptr && !core::json_integer<std::int32_t>(*amount))
    return core::fail(core::invalid_type_error(*amount, "i32"));
  if (const core::Json* region = field(object, "region");
      region != nullptr && !is_int_array(*region, 4))
    return core::fail(core::invalid_type_error(*region, "a tuple of size 4"));
  if (const core::Json* nested = field(object, "actions")) {
    if (!nested->is_array()) return core::fail(core::invalid_type_error(*nested, "a sequence"));
    // The limit bounds the recursion on deeply nested input. It applies as soon as a step at that
    // depth has a list, even an empty one.
    if (depth >= core::kMaxJsonDepth) return core::fail("recursion limit exceeded");
    for (const auto& item : *nested) {
      // Only the error is used here; the nested step itself is dropped, and this pass serves as a
      // check.
      auto checked = read_step(item, depth + 1);
      if (!checked) return std::unexpected(checked.error());
    }
  }
  return step;
}

}  // namespace

core::Result<std::vector<ComputerStep>> read_computer_steps(const core::Json& input) {
  auto outer = read_step(input, 0);
  if (!outer) return std::unexpected(outer.error());
  std::vector<ComputerStep> steps;
  const core::Json* nested = field(input, "actions");
  // The outer read above has already checked every item at depth 1, so reading them again gives
  // the same results and can be dereferenced. An absent, null or empty list makes the input itself
  // the single step.
  if (nested != nullptr && !nested->empty()) {
    for (const auto& item : *nested)
      steps.push_back(*read_step(item, 1));
  } else {
    steps.push_back(std::move(*outer));
  }
  // A missing, null or empty action all end up as an empty text and are refused. An outer object
  // that only carries a non-empty list needs no action, as it is not among the steps.
  for (const auto& step : steps)
    if (step.action.empty()) return core::fail("every step needs an action");
  return steps;
}

ToolMeta computer_action_meta(const ComputerStep& step) {
  const std::string& a = step.action;
  // The key or chord is carried in "text", not in the "key" field. A missing one is rated as an
  // empty key, which gives a reversible write.
  if (a == "key") return keypress_meta(Scope::os, step.text.value_or(""));
  if (a == "zoom" || a == "wait" || a == "scroll" || a == "screenshot" || a == "mouse_move" ||
      a == "cursor_position")
    return ToolMeta::read(Scope::os);
  if (a == "type") {
    // A typed line feed may submit a form.
    bool has_line_feed = step.text && step.text->find('\n') != std::string::npos;
    // "hello" is reversible and "hello\n" is not; a step with no text counts as reversible.
    return ToolMeta::write(Scope::os, {}, !has_line_feed);
  }
  // Clicks, drags and any action name not listed above end here, so a new action is treated as a
  // write that cannot be undone until it is given its own case.
  return ToolMeta::write(Scope::os, {}, false);
}

std::string computer_action_summary(const ComputerStep& step) {
  std::string out = step.action;
  for (char& c : out)
    if (c == '_') c = ' ';
  // The text comes before the position: "left_click" with the text "shift" at 5, 9 reads: left
  // click "shift" at (5, 9).
  if (step.text) out += " " + ui_snapshot::quoted_literal(shorten(*step.text));
  if (step.coordinate) {
    out += " at (" + std::to_string(step.coordinate->first) + ", " +
           std::to_string(step.coordinate->second) + ")";
  }
  return out;
}

Classified classify_computer(const core::Json& input) {
  auto steps = read_computer_steps(input);
  if (!steps) return Classified{ToolMeta::read(Scope::os), "Invalid computer call"};

  // Reading is the starting point and each step is merged into it, so a call made of reading steps
  // alone stays a read.
  ToolMeta meta = ToolMeta::read(Scope::os);
  std::vector<std::string> summaries;
  for (const auto& step : *steps) {
    meta.merge(computer_action_meta(step));
    summaries.push_back(computer_action_summary(step));
  }
  std::string summary = summarize(summaries);

  const core::Json* checks = field(input, "safety_checks");
  if (checks != nullptr && checks->is_array() && !checks->empty()) {
    // Each check gives its message, else its code, else a fixed phrase, so even a malformed entry
    // leaves a trace. A check with the code "a" and one with the message "b" give "a; b".
    std::string texts;
    for (const auto& check : *checks) {
      if (!texts.empty()) texts += "; ";
      const core::Json* message = check.is_object() ? field(check, "message") : nullptr;
      const core::Json* code = check.is_object() ? field(check, "code") : nullptr;
      if (message != nullptr && message->is_string()) {
        texts += message->get<std::string>();
      } else if (code != nullptr && code->is_string()) {
        texts += code->get<std::string>();
      } else {
        texts += "unspecified safety check";
      }
    }
    summary += " (warning: " + shorten(texts) + ")";
    // Set after the merges, and for any non-empty list, however harmless the steps themselves are
    // rated.
    meta.must_ask = true;
  }
  return Classified{std::move(meta), std::move(summary)};
}

}  // namespace tool_policy
