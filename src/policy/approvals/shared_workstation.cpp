/*
 * Reads and writes the on/off switch as a small JSON file. The forms without a path get the
 * current account's file from current_file and pass it to the forms that take one. Reading turns a
 * failure into off, while writing hands the error text back to the caller.
 */
#include "approvals/shared_workstation.h"
#include "core/file.h"
#include "core/settings_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "data_dirs/account.h"

namespace approvals {

namespace {
// Worked out at each call and not cached, so a change of the scoped folder counts from the next
// read or write.
std::filesystem::path current_file() {
  return data_dirs::scoped_dir() / kSharedWorkstationFile;
}
}  // namespace

bool shared_workstation_enabled() {
  return shared_workstation_enabled(current_file());
}

bool shared_workstation_enabled(const std::filesystem::path& file) {
  constexpr std::string_view kInstead = "shared workstation off";
  auto text = core::read_settings_or_report("approvals", file, kInstead);
  if (!text) return false;
  auto enabled = core::read_enabled_switch(*text);
  if (!enabled) {
    core::report_unusable_file("approvals", file, enabled.error(), kInstead);
    return false;
  }
  return *enabled;
}

std::expected<void, std::string> set_shared_workstation(bool enabled) {
  return set_shared_workstation(current_file(), enabled);
}

std::expected<void, std::string> set_shared_workstation(const std::filesystem::path& file,
                                                        bool enabled) {
  if (file.has_parent_path()) {
    if (auto made = core::create_private_dirs(file.parent_path()); !made) {
      return std::unexpected(made.error().display());
    }
  }
  // One of two fixed texts becomes the content, so other members the file held are not carried
  // over.
  if (auto written = core::overwrite_private_file(
          file, enabled ? R"({"enabled":true})" : R"({"enabled":false})");
      !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

}  // namespace approvals
