#include "browser/agent_profile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/file.h"
#include "core/settings_file.h"

namespace browser {

namespace fs = std::filesystem;

fs::path home_dir() {
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return "/";
}

fs::path legacy_profile_dir() {
  return home_dir() / kLegacyProfileFolder;
}

core::Result<void> create_private_dir(const fs::path& folder) {
  // Created one level at a time so that no level exists, even briefly, with a wider mode.
  fs::path path;
  for (const auto& part : folder) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return core::fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    }
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return core::fail(fmt::format("{}: not a folder", folder.string()));
  }
  if ((info.st_mode & 0777) != 0700 && info.st_uid == ::getuid()) ::chmod(folder.c_str(), 0700);
  return {};
}

core::Result<void> adopt_legacy_profile(const fs::path& legacy, const fs::path& profile) {
  std::error_code error;
  if (fs::symlink_status(profile, error).type() != fs::file_type::not_found) return {};
  if (!fs::is_directory(legacy, error)) return {};
  if (auto made = create_private_dir(profile.parent_path()); !made) return made;
  fs::rename(legacy, profile, error);
  if (error) {
    return std::unexpected(
        core::Error(error.message()).with_context(std::string(kMoveProfileContext)));
  }
  return {};
}

namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

}  // namespace

std::optional<std::string> parse_devtools_active_port(std::string_view text) {
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(trim(text.substr(0, first_end)));
  std::string_view rest = text.substr(first_end + 1);
  const auto second_end = rest.find('\n');
  const std::string_view path = trim(rest.substr(0, second_end));
  if (!port || !path.starts_with("/devtools/browser/")) return std::nullopt;
  return fmt::format("ws://127.0.0.1:{}{}", *port, path);
}

std::optional<std::string> devtools_endpoint_in(const fs::path& folder) {
  // Chrome writes two short lines; whatever else stands there is not waited on nor read whole.
  const auto text = core::read_settings_file(folder / kDevToolsActivePortFile, 4096);
  if (!text || !*text) return std::nullopt;
  return parse_devtools_active_port(**text);
}

std::optional<std::uint16_t> endpoint_port(std::string_view endpoint) {
  constexpr std::string_view kPrefix = "ws://127.0.0.1:";
  if (!endpoint.starts_with(kPrefix)) return std::nullopt;
  endpoint.remove_prefix(kPrefix.size());
  return parse_port(endpoint.substr(0, endpoint.find('/')));
}

std::vector<std::string> agent_chrome_args(const fs::path& profile) {
  return {
      "--user-data-dir=" + profile.string(),
      "--profile-directory=Default",
      "--remote-debugging-pipe",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
      "--disable-background-timer-throttling",
      // Chromium drops input that reaches a page before its first frame is shown, and still
      // reports it delivered. The agent acts on what it read from the accessibility tree, which
      // is there before that frame (later still on a loaded machine or a page with nothing to
      // paint), so its first press after a load would be a silent no-op.
      "--allow-pre-commit-input",
  };
}

}  // namespace browser
