/*
 * Moves the run mode between a small text file and a mutex-guarded copy in memory. Reading never
 * fails for the caller: an unusable or blank file becomes Computer. Writing does report failure,
 * and set_run_mode relies on that by going to disk first, then to memory, then to the event sink,
 * so a failed write leaves the other two as they were.
 */
#include "run_mode/setting.h"
#include "core/file.h"
#include "core/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/text.h"

namespace run_mode {
namespace {
constexpr std::string_view kInstead = "the computer mode";
}  // namespace

std::expected<std::optional<api::AgentMode>, std::string> read_mode_text(std::string_view text) {
  const std::string_view trimmed = core::trim(text);
  // Blank text is not an error, so read_mode_file falls back to Computer for it without reporting
  // the file.
  if (trimmed.empty()) return std::nullopt;
  if (auto mode = api::mode_from_text(trimmed)) return *mode;
  return std::unexpected(std::string("holds neither \"computer\" nor \"browser\""));
}

api::AgentMode read_mode_file(const std::filesystem::path& path) {
  auto text = core::read_settings_or_report("run_mode", path, kInstead);
  if (!text) return api::AgentMode::Computer;
  auto mode = read_mode_text(*text);
  if (!mode) {
    core::report_unusable_file("run_mode", path, mode.error(), kInstead);
    return api::AgentMode::Computer;
  }
  // Two layers are unwrapped here: the expected is known to hold a value, and its optional is
  // empty for blank text.
  return mode->value_or(api::AgentMode::Computer);
}

std::expected<void, std::string> write_mode_file(const std::filesystem::path& path,
                                                 api::AgentMode mode) {
  // The core helpers give the system's own error text.
  if (path.has_parent_path()) {
    // A bare file name has no parent and skips this step. On failure the mode file itself is not
    // touched.
    if (auto made = core::create_private_dirs(path.parent_path()); !made) {
      return std::unexpected(made.error().display());
    }
  }
  if (auto written = core::overwrite_private_file(path, api::mode_text(mode)); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

api::AgentMode RunModeSetting::current() const {
  std::lock_guard lock(mode_mutex_);
  return mode_;
}

std::filesystem::path RunModeSetting::path() const {
  std::lock_guard lock(path_mutex_);
  return path_;
}

void RunModeSetting::rescope(const std::filesystem::path& account_dir) {
  auto file = account_dir / kRunModeFile;
  {
    // The inner scope releases this lock before the file is read, so path() does not wait for the
    // disk.
    std::lock_guard lock(path_mutex_);
    path_ = file;
  }
  set_current(read_mode_file(file));
}

void RunModeSetting::set_current(api::AgentMode mode) {
  std::lock_guard lock(mode_mutex_);
  mode_ = mode;
}

std::expected<void, std::string> set_run_mode(api::AgentMode mode, RunModeSetting& setting,
                                              bridge::EventSink& events) {
  // path() returns a copy, so no lock is held during the write.
  if (auto written = write_mode_file(setting.path(), mode); !written) return written;
  setting.set_current(mode);
  (void)events.emit(kRunModeChangedEvent, core::Json(std::string(api::mode_text(mode))));
  return {};
}

}  // namespace run_mode
