/*
 * Keeps one per-account switch as the "enabled" key of a small JSON file. The reader opens the
 * file on every call, so a change counts from the next read, and whatever it cannot read means
 * off.
 */
#include "inbox/opt_in.h"
#include "core/file.h"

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
  // Only a real boolean true turns it on: {"enabled": 1} fails the type check and reads as false.
  return it != value->end() && it->is_boolean() && it->get<bool>();
}

core::Result<void> set_accept_external_tasks(bool enabled) {
  if (!data_dirs::current_account()) return core::fail(std::string(kSignInToChangeError));
  const fs::path folder = data_dirs::scoped_dir();
  // The folder must exist before the file can be written.
  if (auto made = core::create_private_dirs(folder); !made) return made;

  core::OrderedJson object = core::OrderedJson::object();
  object["enabled"] = enabled;
  const std::string text = core::to_json_text(object);
  return core::overwrite_private_file(folder / kOptInFileName, text);
}

}  // namespace inbox
