/*
 * Converts the permission mode between its enumeration, its stored name and the file that holds
 * it. Reading goes from the file through read_mode_text to mode_from_name, and a failure on the
 * way ends in smart, so the caller gets a usable mode in any case. Writing goes the other way
 * through mode_name and hands errors back instead.
 */
#include "approvals/permission_mode.h"
#include "core/file.h"
#include "core/settings_file.h"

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
  return "smart";
}

std::optional<PermissionMode> mode_from_name(std::string_view name) {
  if (name == "smart") return PermissionMode::smart;
  if (name == "auto") return PermissionMode::auto_;
  if (name == "ask_every_action") return PermissionMode::ask_every_action;
  return std::nullopt;
}

std::expected<std::optional<PermissionMode>, std::string> read_mode_text(std::string_view text) {
  const std::string_view trimmed = core::trim(text);
  // Blank is kept apart from unknown: read_mode_file answers smart for both but reports only the
  // unknown text.
  if (trimmed.empty()) return std::nullopt;
  if (auto mode = mode_from_name(trimmed)) return *mode;
  return std::unexpected(std::string("holds no known permission mode"));
}

PermissionMode read_mode_file(const std::filesystem::path& path) {
  constexpr std::string_view kInstead = "the smart mode";
  auto text = core::read_settings_or_report("approvals", path, kInstead);
  if (!text) return PermissionMode::smart;
  auto mode = read_mode_text(*text);
  if (!mode) {
    core::report_unusable_file("approvals", path, mode.error(), kInstead);
    return PermissionMode::smart;
  }
  return mode->value_or(PermissionMode::smart);
}

std::expected<void, std::string> write_mode_file(const std::filesystem::path& path,
                                                 PermissionMode mode) {
  // A bare file name has no parent, so there is no folder to create.
  if (path.has_parent_path()) {
    if (auto made = core::create_private_dirs(path.parent_path()); !made) {
      return std::unexpected(made.error().display());
    }
  }
  // The name goes out without a line end; a file that has one reads the same, since read_mode_text
  // trims.
  if (auto written = core::overwrite_private_file(path, mode_name(mode)); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

}  // namespace approvals
