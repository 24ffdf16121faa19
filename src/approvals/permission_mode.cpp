/*
 * Maps permission modes to their stored names and keeps the chosen one in a small text file.
 * Reading falls back to smart whenever the file gives no known mode, while writing reports its
 * errors.
 */
#include "approvals/permission_mode.h"
#include "core/file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/text.h"

namespace approvals {

std::string_view mode_name(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::smart:
      return "smart";
    case PermissionMode::auto_:
      return "auto";
    case PermissionMode::ask_every_action:
      return "ask_every_action";
  }
  // Reached only by a value outside the enumerators; it gets the same fallback as an unreadable
  // file.
  return "smart";
}

std::optional<PermissionMode> mode_from_name(std::string_view name) {
  if (name == "smart") return PermissionMode::smart;
  if (name == "auto") return PermissionMode::auto_;
  if (name == "ask_every_action") return PermissionMode::ask_every_action;
  return std::nullopt;
}

PermissionMode read_mode_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return PermissionMode::smart;
  std::ostringstream contents;
  contents << file.rdbuf();
  if (file.bad()) return PermissionMode::smart;
  // Trimming lets a file ending in a newline, "auto\n", still read as auto. An empty file names no
  // mode and gives smart.
  return mode_from_name(core::trim(contents.str())).value_or(PermissionMode::smart);
}

std::expected<void, std::string> write_mode_file(const std::filesystem::path& path,
                                                 PermissionMode mode) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) {
    if (auto made = core::create_private_dirs(path.parent_path()); !made) {
      return std::unexpected(made.error().display());
    }
  }
  if (auto written = core::overwrite_private_file(path, mode_name(mode)); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

}  // namespace approvals
