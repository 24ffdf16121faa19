/*
 * Reads and writes the current account's switch for external tasks; without an account, reading
 * answers no and writing fails. Both functions build the file path anew on each call and keep
 * nothing in memory, so a change to the file counts from the next read on.
 */
#include "inbox/opt_in.h"
#include "core/file.h"
#include "core/settings_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "data_dirs/account.h"

namespace inbox {
namespace fs = std::filesystem;

bool accepting_tasks() {
  if (!data_dirs::current_account()) return false;
  constexpr std::string_view kInstead = "no external tasks accepted";
  const fs::path file = data_dirs::scoped_dir() / kOptInFileName;
  auto text = core::read_settings_or_report("inbox", file, kInstead);
  if (!text) return false;
  auto enabled = core::read_enabled_switch(*text);
  if (!enabled) {
    core::report_unusable_file("inbox", file, enabled.error(), kInstead);
    return false;
  }
  return *enabled;
}

core::Result<void> set_accept_external_tasks(bool enabled) {
  if (!data_dirs::current_account()) return core::fail(std::string(kSignInToChangeError));
  const fs::path folder = data_dirs::scoped_dir();
  // The folder has to be there before the file is written, so a first save makes it.
  if (auto made = core::create_private_dirs(folder); !made) return made;

  core::OrderedJson object = core::OrderedJson::object();
  object["enabled"] = enabled;
  const std::string text = core::to_json_text(object);
  return core::overwrite_private_file(folder / kOptInFileName, text);
}

}  // namespace inbox
