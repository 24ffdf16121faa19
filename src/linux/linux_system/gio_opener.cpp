#include "linux_system/gio_opener.h"

#include <gio/gio.h>

#include <string>

namespace linux_system {

namespace {

core::Result<void> launch_default_for(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "no handler could be started";
  g_clear_error(&error);
  return core::fail(std::move(message));
}

}  // namespace

core::Result<void> GioOpener::open_url(std::string_view url) {
  return launch_default_for(std::string(url).c_str());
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
