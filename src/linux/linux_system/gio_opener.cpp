#include "linux_system/gio_opener.h"

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

namespace linux_system {

namespace {

core::Result<void> launch_default_for(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "no handler could be started";
  g_clear_error(&error);
  return core::fail(std::move(message));
}

// How long a handler is watched: one that cannot start ends well within it, and a browser that
// hands the address to its running copy ends with success.
constexpr auto kEarlyExitWatch = std::chrono::milliseconds(1500);
constexpr auto kEarlyExitPoll = std::chrono::milliseconds(20);

void keep_pid(GDesktopAppInfo*, GPid pid, gpointer data) {
  *static_cast<GPid*>(data) = pid;
}

// Waits for `pid` for up to kEarlyExitWatch; reaps it later, on a thread of its own, when it is
// still running then.
core::Result<void> watch_handler(GPid pid, const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + kEarlyExitWatch;
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status))
        return core::fail(
            fmt::format("{} ended at once with exit status {}", name, WEXITSTATUS(status)));
      return core::fail(fmt::format("{} ended at once on signal {}", name, WTERMSIG(status)));
    }
    if (ended < 0) return {};  // reaped elsewhere: nothing more to learn
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(kEarlyExitPoll);
  }
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace

core::Result<void> GioOpener::open_url(std::string_view url) {
  return launch_default_for(std::string(url).c_str());
}

core::Result<void> GioOpener::open_url_watched(std::string_view url) {
  const std::string uri(url);
  char* scheme = g_uri_parse_scheme(uri.c_str());
  GAppInfo* app = scheme != nullptr ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
  g_free(scheme);
  // No handler, or one GIO starts some other way: its own launch and its own error.
  if (app == nullptr || !G_IS_DESKTOP_APP_INFO(app)) {
    if (app != nullptr) g_object_unref(app);
    return launch_default_for(uri.c_str());
  }
  const std::string name = g_app_info_get_name(app);
  GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      G_DESKTOP_APP_INFO(app), uris, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
      keep_pid, &pid, &error);
  g_list_free(uris);
  g_object_unref(app);
  if (!launched) {
    std::string message = error != nullptr ? error->message : "no handler could be started";
    g_clear_error(&error);
    return core::fail(std::move(message));
  }
  if (pid <= 0) return {};
  return watch_handler(pid, name);
}

core::Result<void> GioOpener::open_path(const std::filesystem::path& path) {
  // GIO builds the file: URI, escaping the characters a path may hold and a URI may not.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  auto result = launch_default_for(uri);
  g_free(uri);
  g_object_unref(file);
  return result;
}

}  // namespace linux_system

namespace platform {

std::unique_ptr<platform::Opener> make_system_opener() {
  return std::make_unique<linux_system::GioOpener>();
}

}  // namespace platform
