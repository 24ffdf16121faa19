/*
 * Tells whether a process is an Electron app by resolving its pid to an executable and looking at
 * the files beside it. An app bundle there settles it; Chromium's runtime files alone count only
 * when the binary isn't a known browser.
 */
#include "ax/electron.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

namespace ax {

namespace {

bool present(const std::filesystem::path& path) {
  // The error_code overload doesn't throw on a file system error; a path that can't be examined
  // counts as absent.
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The executables of the Chrome-family browsers, which share Chromium's runtime files.
bool is_browser_executable(const std::filesystem::path& executable) {
  constexpr std::array<std::string_view, 10> kBrowsers = {
      "chrome", "chromium", "chromium-browser", "google-chrome", "brave",
      "msedge", "vivaldi",  "vivaldi-bin",      "opera",         "thorium"};
  const std::string name = executable.filename().string();
  return std::find(kBrowsers.begin(), kBrowsers.end(), name) != kBrowsers.end();
}

}  // namespace

bool is_electron_executable(const std::filesystem::path& executable) {
  // For /opt/foo/foo the first file looked for is /opt/foo/resources/app.asar.
  const auto folder = executable.parent_path();
  if (present(folder / "resources" / "app.asar") || present(folder / "resources" / "app"))
    return true;
  // Chromium's runtime: its ICU data and V8 start-up snapshot beside the binary.
  const bool chromium_runtime =
      present(folder / "icudtl.dat") &&
      (present(folder / "v8_context_snapshot.bin") || present(folder / "snapshot_blob.bin"));
  return chromium_runtime && !is_browser_executable(executable);
}

bool is_electron_app(const AppTarget& target) {
  if (target.pid <= 0 || target.is_chromium_browser()) return false;
  std::error_code error;
  const auto executable =
      std::filesystem::read_symlink("/proc/" + std::to_string(target.pid) + "/exe", error);
  // An unreadable link, as when the process has exited, gives false.
  return !error && is_electron_executable(executable);
}

}  // namespace ax
