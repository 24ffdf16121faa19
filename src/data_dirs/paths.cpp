#include "data_dirs/paths.h"

#include <cstdlib>

namespace data_dirs {
namespace {

// A variable that is unset or empty counts as unset, as the XDG base-directory rules say; so
// does a relative XDG_DATA_HOME, which those rules tell programs to ignore.
const char* env_value(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::filesystem::path app_data_dir() {
  if (const char* data_home = env_value("XDG_DATA_HOME")) {
    std::filesystem::path base(data_home);
    if (base.is_absolute()) return base / kAppIdentifier;
  }
  if (const char* home = env_value("HOME")) {
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  }
  return std::filesystem::path(".") / kAppIdentifier;
}

}  // namespace data_dirs
