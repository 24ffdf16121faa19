/*
 * Keeps the run mode in memory and in a small text file in the account's directory. rescope points
 * the setting at an account's file and loads the mode from it; set_run_mode goes the other way,
 * from file to memory to event. Path and mode have a mutex each, and neither is held during file
 * access.
 */
#include "run_mode/setting.h"
#include "core/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/text.h"

namespace run_mode {
namespace {}  // namespace

api::AgentMode read_mode_file(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return api::AgentMode::Computer;
  // Only "browser", with or without surrounding white space, selects browser mode. A missing file
  // or any other text means computer mode.
  return core::trim(*text) == "browser" ? api::AgentMode::Browser : api::AgentMode::Computer;
}

std::expected<void, std::string> write_mode_file(const std::filesystem::path& path,
                                                 api::AgentMode mode) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  // POSIX calls rather than a stream, so that the caller gets the system's own error text.
  auto os_error = [] {
    // errno is read when the lambda is called, so call it before anything else can change errno.
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  };
  std::string_view text = api::mode_text(mode);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error();
  ssize_t written = ::write(fd, text.data(), text.size());
  if (written != static_cast<ssize_t>(text.size())) {
    // The error is built before close, which could overwrite errno. A short write sets no errno
    // and therefore has its own text.
    auto error = written < 0 ? os_error() : std::unexpected(std::string("short write"));
    ::close(fd);
    return error;
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return os_error();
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
  // The file comes first: if it cannot be written, memory keeps the old mode and no event goes
  // out.
  if (auto written = write_mode_file(setting.path(), mode); !written) return written;
  setting.set_current(mode);
  (void)events.emit(kRunModeChangedEvent, core::Json(std::string(api::mode_text(mode))));
  return {};
}

}  // namespace run_mode
