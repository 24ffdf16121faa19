#include "data_dirs/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace data_dirs {
namespace {

// A variable that is unset or empty counts as unset, as the XDG base-directory rules say; so
// does a relative XDG folder, which those rules tell programs to ignore.
const char* env_value(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// `$<variable>/<identifier>` when the variable holds an absolute path, else
// `$HOME/<fallback>/<identifier>`, else `./<identifier>`.
std::filesystem::path xdg_dir(const char* variable, const std::filesystem::path& fallback) {
  if (const char* value = env_value(variable)) {
    std::filesystem::path base(value);
    if (base.is_absolute()) return base / kAppIdentifier;
  }
  if (const char* home = env_value("HOME")) {
    return std::filesystem::path(home) / fallback / kAppIdentifier;
  }
  return std::filesystem::path(".") / kAppIdentifier;
}

}  // namespace

std::filesystem::path app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::filesystem::path app_cache_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

std::error_code make_private_dir(const std::filesystem::path& folder) {
  std::filesystem::path path;
  for (const auto& part : folder) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      return {errno, std::generic_category()};
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace data_dirs
