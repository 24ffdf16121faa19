/*
 * Fills a DesktopTools from three sources: executables on the PATH, locate databases on disk and
 * GIO's default app for plain text. Each lookup that finds nothing leaves its own field without a
 * result and does not stop the others. The outcome is computed on the first call and kept for the
 * life of the process.
 */
#include "linux_system/desktop_tools.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace linux_system {

namespace {

// Whether an executable of that name is in one of the PATH's folders.
bool on_path(std::string_view path_list, std::string_view name) {
  while (true) {
    const auto colon = path_list.find(':');
    const std::string_view folder = path_list.substr(0, colon);
    // An empty entry, as in "/bin::/usr/bin", means the current folder to a shell; here it is
    // skipped.
    if (!folder.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code error;
      // Folders usually carry the execute bit too, so access alone would accept a folder with the
      // tool's name.
      if (std::filesystem::is_regular_file(candidate, error) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return true;
    }
    if (colon == std::string_view::npos) return false;
    path_list.remove_prefix(colon + 1);
  }
}

std::optional<std::string> first_on_path(std::string_view path_list,
                                         std::initializer_list<std::string_view> names) {
  // The order of the names outranks the order of the folders: xclip in the last folder still wins
  // over xsel in the first.
  for (std::string_view name : names)
    if (on_path(path_list, name)) return std::string(name);
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> default_locate_databases() {
  return {"/var/lib/plocate/plocate.db", "/var/lib/mlocate/mlocate.db",
          "/var/cache/locate/locatedb"};
}

std::optional<std::string> default_app_id(const char* content_type) {
  GAppInfo* info = g_app_info_get_default_for_type(content_type, FALSE);
  if (info == nullptr) return std::nullopt;
  std::optional<std::string> id;
  // The id's text belongs to info, so it is copied before the reference is dropped.
  if (const char* text = g_app_info_get_id(info)) {
    std::string_view name = text;
    if (name.ends_with(".desktop")) name.remove_suffix(8);
    if (!name.empty()) id = std::string(name);
  }
  g_object_unref(info);
  return id;
}

platform::DesktopTools find_bash_tools(std::string_view path_list,
                                       const std::vector<std::filesystem::path>& databases) {
  platform::DesktopTools tools;
  tools.launcher = first_on_path(path_list, {"gtk-launch"});
  tools.opener = first_on_path(path_list, {"xdg-open"});
  tools.clipboard = first_on_path(path_list, {"xclip", "xsel"});
  // locate finds nothing until its database was built; find always works.
  const bool indexed = std::any_of(databases.begin(), databases.end(), [](const auto& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
  });
  if (indexed) {
    // With a database but neither program on the PATH, file_search keeps the value it was
    // constructed with.
    if (auto locate = first_on_path(path_list, {"locate", "plocate"})) tools.file_search = *locate;
  }
  return tools;
}

}  // namespace linux_system

namespace platform {

DesktopTools desktop_tools() {
  static const DesktopTools tools = [] {
    const char* path = std::getenv("PATH");
    DesktopTools found = linux_system::find_bash_tools(path == nullptr ? "" : path,
                                                       linux_system::default_locate_databases());
    found.text_editor = linux_system::default_app_id("text/plain");
    return found;
  }();
  return tools;
}

}  // namespace platform
