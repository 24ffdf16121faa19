// The shared-workstation switch: on a computer several people use, the agent asks before
// anything but plain reads, dictated text leaves the clipboard soon, and the front end signs out
// an idle user. Kept only in the account folder's file, read afresh at every question.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace approvals {

inline constexpr std::string_view kSharedWorkstationFile = "shared-workstation.json";

// On only when the file of the current account reads as JSON whose "enabled" is true. A file that
// cannot be used (unreadable, over the settings bound, not JSON) is off and named once in the log.
bool shared_workstation_enabled();
bool shared_workstation_enabled(const std::filesystem::path& file);

// Writes {"enabled":true} or {"enabled":false} into the current account's folder, creating it
// if needed. The system's error text on failure.
std::expected<void, std::string> set_shared_workstation(bool enabled);
std::expected<void, std::string> set_shared_workstation(const std::filesystem::path& file,
                                                        bool enabled);

}  // namespace approvals
