#include "inbox/opt_in.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "data_dirs/account.h"

namespace inbox {
namespace fs = std::filesystem;

bool accepting_tasks() {
  if (!data_dirs::current_account()) return false;
  std::ifstream in(data_dirs::scoped_dir() / kOptInFileName, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  auto value = core::parse_json(text.str());
  if (!value || !value->is_object()) return false;
  auto it = value->find("enabled");
  return it != value->end() && it->is_boolean() && it->get<bool>();
}

core::Result<void> set_accept_external_tasks(bool enabled) {
  if (!data_dirs::current_account()) return core::fail(std::string(kSignInToChangeError));
  const fs::path folder = data_dirs::scoped_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(ec.message());

  core::OrderedJson object = core::OrderedJson::object();
  object["enabled"] = enabled;
  const std::string text = core::to_json_text(object);
  std::ofstream out(folder / kOptInFileName, std::ios::binary | std::ios::trunc);
  if (!out) return core::fail(std::error_code(errno, std::generic_category()).message());
  out << text;
  out.close();
  if (!out) return core::fail(std::error_code(errno, std::generic_category()).message());
  return {};
}

}  // namespace inbox
