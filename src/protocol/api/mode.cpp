/*
 * Converts a run mode to its text and back; the JSON reader checks the value's type, then leaves
 * the matching to the text parser.
 */
#include "api/mode.h"

namespace api {

std::string_view mode_text(AgentMode mode) {
  return mode == AgentMode::Browser ? "browser" : "computer";
}

std::string_view diagnostic_name(AgentMode mode) {
  return mode == AgentMode::Browser ? "Browser" : "Computer";
}

std::optional<AgentMode> mode_from_text(std::string_view text) {
  if (text == "computer") return AgentMode::Computer;
  if (text == "browser") return AgentMode::Browser;
  return std::nullopt;
}

core::Result<AgentMode> mode_from_json(const core::Json& value) {
  if (!value.is_string()) return core::fail(core::invalid_type_error(value, "a run mode"));
  // get_ref throws on a value that is not a string, so the check above must come first.
  const auto& text = value.get_ref<const std::string&>();
  if (auto mode = mode_from_text(text)) return *mode;
  return core::fail("unknown variant `" + text + "`, expected `computer` or `browser`");
}

}  // namespace api
