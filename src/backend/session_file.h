// The file that keeps the account token across restarts: the token text alone, mode 0600.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

// The token held in the file, trimmed; none when the file is missing, unreadable, not UTF-8 or
// blank.
std::optional<std::string> read_session_token(const std::filesystem::path& file);

// Writes the token to a 0600 temporary file beside `file` and renames it over `file`, so a failure
// leaves the previous file whole. Creates missing folders. The error is the system's error text.
std::expected<void, std::string> write_session_token(const std::filesystem::path& file,
                                                     std::string_view token);

// Deletes the file; a failure (a missing file included) is ignored.
void remove_session_file(const std::filesystem::path& file);

}  // namespace backend
