/*
 * Keeps the shared-workstation switch as a small JSON object in the scoped data folder. The
 * overloads without a path work on the current file, and the others do the reading and writing.
 * Reading answers off for whatever it cannot understand, while writing returns an error text.
 */
#include "approvals/shared_workstation.h"
#include "core/file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "data_dirs/account.h"

namespace approvals {

namespace {
// Built anew for each call, so the file follows whatever folder scoped_dir() gives at that time.
std::filesystem::path current_file() {
  return data_dirs::scoped_dir() / kSharedWorkstationFile;
}
}  // namespace

bool shared_workstation_enabled() {
  return shared_workstation_enabled(current_file());
}

bool shared_workstation_enabled(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) return false;
  auto json = core::parse_json(contents.str());
  if (!json || !json->is_object()) return false;
  auto enabled = json->find("enabled");
  // Only a real boolean true turns it on: {"enabled":1} and {"enabled":"true"} both read as off.
  return enabled != json->end() && enabled->is_boolean() && enabled->get<bool>();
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
  if (auto written = core::overwrite_private_file(
          file, enabled ? R"({"enabled":true})" : R"({"enabled":false})");
      !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

}  // namespace approvals
