#include "approvals/shared_workstation.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "data_dirs/account.h"

namespace approvals {

namespace {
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
  return enabled != json->end() && enabled->is_boolean() && enabled->get<bool>();
}

std::expected<void, std::string> set_shared_workstation(bool enabled) {
  return set_shared_workstation(current_file(), enabled);
}

std::expected<void, std::string> set_shared_workstation(const std::filesystem::path& file,
                                                        bool enabled) {
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::string(std::strerror(errno)));
  out << (enabled ? R"({"enabled":true})" : R"({"enabled":false})");
  out.close();
  if (!out) return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
  return {};
}

}  // namespace approvals
