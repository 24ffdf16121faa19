// The account's permission mode: how much the agent may do without asking.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace approvals {

enum class PermissionMode {
  smart,             // plain reads run; the cloud reviewer decides the rest, else the user
  auto_,             // everything runs, except flagged calls that are not shell commands
  ask_every_action,  // plain reads run; the user is asked about everything else
};

inline constexpr std::string_view kPermissionModeFile = "permission-mode";

// "smart", "auto", "ask_every_action": the file, the commands and the event use these names.
std::string_view mode_name(PermissionMode mode);
// Exactly one of the three names; anything else is none.
std::optional<PermissionMode> mode_from_name(std::string_view name);

// The mode in a file's text once trimmed of white space; none for an empty text, an error (a
// reason quoting none of the text) for anything but the three names.
std::expected<std::optional<PermissionMode>, std::string> read_mode_text(std::string_view text);

// The mode a file holds; smart for an empty or missing file, and for a file that cannot be used
// (unreadable, over the settings bound, no mode), which is then named once in the log.
PermissionMode read_mode_file(const std::filesystem::path& path);

// Writes the bare mode name as the whole file, creating missing folders. The system's error
// text on failure.
std::expected<void, std::string> write_mode_file(const std::filesystem::path& path,
                                                 PermissionMode mode);

}  // namespace approvals
