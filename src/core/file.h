// Small whole-file reads and private writes for settings, sessions and markers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// The whole file, or nothing when it cannot be read (missing, a folder, an I/O error).
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes `text` to a new file in `folder` that only the user may read (0600), synced to disk,
// named `prefix` followed by a suffix no other writer uses, and gives its path. The file is
// created exclusively and never through a link; on failure nothing is left behind and the
// error is the system's text.
Result<std::filesystem::path> write_private_temp(const std::filesystem::path& folder,
                                                 std::string_view prefix, std::string_view text);

// Replaces `file` with `text` as one step (a private file in the same folder, renamed over it),
// so a reader sees the old content or the new, never a part; creates missing folders.
Result<void> write_private_file(const std::filesystem::path& file, std::string_view text);

}  // namespace core
