// Where a run works: on the user's screen ("computer", "Take over") or only inside the agent's own
// Chrome window ("browser", "Background").
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace api {

enum class AgentMode { Computer, Browser };

// "computer" / "browser": JSON, command arguments, events and the settings file.
std::string_view mode_text(AgentMode mode);
// "Computer" / "Browser": log lines only.
std::string_view diagnostic_name(AgentMode mode);

// Exactly "computer" or "browser"; anything else is nothing.
std::optional<AgentMode> mode_from_text(std::string_view text);
// Reads a mode from a JSON value (a command argument); only the two lower-case texts are accepted.
core::Result<AgentMode> mode_from_json(const core::Json& value);

}  // namespace api
