/*
 * Turns the dictation file into two switches and back, and keeps the current pair in memory beside
 * the path it belongs to. Loading and rescoping share one lenient file reader, while a set updates
 * memory first and then replaces the file. Where both mutexes are needed, write_mutex_ is taken
 * before mutex_; the opposite order could deadlock.
 */
#include "dictation_settings/settings.h"

#include <optional>

#include "core/file.h"
#include "core/json.h"
#include "core/log.h"
#include "core/settings_file.h"

namespace dictation_settings {

namespace {

constexpr std::string_view kInstead = "both dictation switches on";

// Replaces the file in one step, so a reader never sees half of it; the folder must exist.
core::Result<void> replace_file(const std::filesystem::path& path, std::string_view text) {
  // The temporary file sits in the target's own folder because a rename cannot cross file systems.
  auto temp = core::write_private_temp(path.parent_path(), ".dictation-", text);
  if (!temp) return std::unexpected(temp.error());
  std::error_code error;
  std::filesystem::rename(*temp, path, error);
  if (error) {
    std::filesystem::remove(*temp);
    return core::fail(error.message());
  }
  return {};
}

}  // namespace

std::expected<DictationPrefs, std::string> read_prefs_text(std::string_view text) {
  auto json = core::parse_json(text);  // refuses duplicate members and trailing text
  if (!json) return std::unexpected(core::json_problem(json.error()));
  if (!json->is_object()) return std::unexpected(std::string("not a JSON object"));
  DictationPrefs prefs;
  // Fields start as on, so {"enabled": false} gives enabled off and injectAtFocus on. A null
  // counts as present and is refused.
  for (auto [key, field] : {std::pair{"enabled", &DictationPrefs::enabled},
                            std::pair{"injectAtFocus", &DictationPrefs::inject_at_focus}}) {
    auto it = json->find(key);
    if (it == json->end()) continue;
    if (!it->is_boolean()) return std::unexpected(fmt::format("\"{}\" is not a boolean", key));
    prefs.*field = it->get<bool>();
  }
  return prefs;
}

DictationPrefs read_prefs_file(const std::filesystem::path& path) {
  auto text = core::read_settings_or_report("dictation", path, kInstead);
  if (!text) return {};
  auto prefs = read_prefs_text(*text);
  if (!prefs) {
    core::report_unusable_file("dictation", path, prefs.error(), kInstead);
    return {};
  }
  return *prefs;
}

std::string write_prefs_text(const DictationPrefs& prefs) {
  auto flag = [](bool value) { return value ? "true" : "false"; };
  return std::string("{\n  \"enabled\": ") + flag(prefs.enabled) +
         ",\n  \"injectAtFocus\": " + flag(prefs.inject_at_focus) + "\n}";
}

std::shared_ptr<DictationSettings> DictationSettings::load(std::filesystem::path path) {
  auto prefs = read_prefs_file(path);
  return std::shared_ptr<DictationSettings>(new DictationSettings(std::move(path), prefs));
}

DictationPrefs DictationSettings::prefs() const {
  std::lock_guard lock(mutex_);
  return prefs_;
}

std::filesystem::path DictationSettings::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void DictationSettings::rescope(std::filesystem::path path) {
  auto prefs = read_prefs_file(path);
  std::lock_guard writing(write_mutex_);
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
  prefs_ = prefs;
}

DictationPrefs DictationSettings::set(bool enabled, bool inject_at_focus) {
  // Held until the file is written, so two calls cannot update memory in one order and the file in
  // the other.
  std::lock_guard writing(write_mutex_);
  const DictationPrefs prefs{enabled, inject_at_focus};
  std::filesystem::path path;
  {
    // Values and path change hands under one lock and so belong together; it is released before
    // the disk write, so prefs() need not wait for the disk.
    std::lock_guard lock(mutex_);
    prefs_ = prefs;
    path = path_;
  }
  if (auto written = replace_file(path, write_prefs_text(prefs)); !written)
    core::log("dictation", "Could not save settings: {}", written.error().display());
  // Also returned after a failed save, since memory already holds these values.
  return prefs;
}

}  // namespace dictation_settings
