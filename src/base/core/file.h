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

// Creates or truncates `file` and writes `text`, the file readable by the user only (0600, also
// when an older file had a wider mode). Creates no folder; never writes through a symbolic link
// and never waits on a named pipe: only a regular file is written ("not a regular file"). The
// error is otherwise the system's text.
Result<void> overwrite_private_file(const std::filesystem::path& file, std::string_view text);

// Creates `folder` and any missing parents, each new one open to the user only (0700); folders
// that exist keep their mode.
Result<void> create_private_dirs(const std::filesystem::path& folder);

// Narrows `root` and every folder under it to the user: group and other lose all access (0700),
// the owner's bits stay. Files keep their mode (the folders keep others out; a reader that refuses
// a file open to others leaves it as it is). Links are not followed. Entries that cannot be
// changed are skipped.
void make_tree_private(const std::filesystem::path& root);

// Replaces `file` with `text` as one step (a private file in the same folder, renamed over it),
// so a reader sees the old content or the new, never a part; creates missing folders (0700).
Result<void> write_private_file(const std::filesystem::path& file, std::string_view text);

}  // namespace core
