// The two per-account switches of system-wide dictation, kept in "dictation.json" of the account
// folder: whether the hotkey dictates at all, and whether the text goes into the focused app.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace dictation_settings {

inline constexpr std::string_view kSettingsFileName = "dictation.json";

struct DictationPrefs {
  bool enabled = true;
  bool inject_at_focus = true;
  bool operator==(const DictationPrefs&) const = default;
};

// A file's text: a JSON object whose "enabled" and "injectAtFocus" are booleans when present
// (missing ones are on); an error (a reason quoting none of the text) otherwise.
std::expected<DictationPrefs, std::string> read_prefs_text(std::string_view text);

// The file's values; a missing file gives both switches on, and so does a file that cannot be used
// (unreadable, over the settings bound, not such an object), which is then named once in the log.
DictationPrefs read_prefs_file(const std::filesystem::path& path);
// Four lines, two-space indentation, no final line feed.
std::string write_prefs_text(const DictationPrefs& prefs);

class DictationSettings {
 public:
  // Reads the file at `path` and keeps the path; never writes.
  static std::shared_ptr<DictationSettings> load(std::filesystem::path path);

  DictationPrefs prefs() const;
  std::filesystem::path path() const;

  // Points the settings at another account's file and adopts its values (the defaults when it
  // has none); waits for a save in progress first.
  void rescope(std::filesystem::path path);

  // Stores the values and writes them into the file of the account they were set for, whatever
  // account is current by the time the write runs. The folder is not created: a failed write
  // is logged and the values stay in memory.
  DictationPrefs set(bool enabled, bool inject_at_focus);

 private:
  DictationSettings(std::filesystem::path path, DictationPrefs prefs)
      : path_(std::move(path)), prefs_(prefs) {}

  mutable std::mutex mutex_;  // guards path_ and prefs_, held only to copy or replace them
  std::filesystem::path path_;
  DictationPrefs prefs_;
  std::mutex write_mutex_;  // one save at a time; a rescope waits for it
};

}  // namespace dictation_settings
