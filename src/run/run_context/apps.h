// Background mode and the user's desktop apps: which running apps a task mentions, the notice for
// the user and the hint for the model.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace run_context {

// The names of `app_names` that the instructions mention as a whole word (case-insensitive),
// sorted in ascending byte order without duplicates. Names shorter than three characters, and
// names that are ordinary words or the program's own, never count.
std::vector<std::string> mentioned_apps(std::string_view instructions,
                                        std::span<const std::string> app_names);

// The notice for the user; nothing when no app is mentioned.
std::optional<std::string> background_app_notice(std::span<const std::string> apps);

// The hint for the model; nothing when no app is mentioned. `auto_mode`: the permission mode is
// Auto, so the model cannot ask for the screen.
std::optional<std::string> background_app_hint(std::span<const std::string> apps, bool auto_mode);

}  // namespace run_context
