// Files of shell-style assignments (KEY=value), as systemd and the distributions write them:
// /etc/machine-info, /etc/os-release.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace linux_system {

// The value of `key` as a shell would read it when sourcing the file: the last assignment wins,
// double quotes take backslash escapes, single quotes are literal; trimmed. None when the file or
// the entry is missing or the value is blank.
std::optional<std::string> env_file_value(const std::filesystem::path& file, std::string_view key);

}  // namespace linux_system
