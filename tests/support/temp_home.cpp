/*
 * Records each variable's former value before overwriting it, so the destructor can replay that
 * record and then delete the tree.
 */
#include "support/temp_home.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace test {

TempHome::TempHome() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "marrowlight-home-XXXXXX").string();
  // mkdtemp fills in the X's in place, so root_ is taken from the buffer only afterwards, and
  // before home() and the others derive from it.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  root_ = pattern;
  const std::pair<const char*, std::filesystem::path> variables[] = {
      {"HOME", home()},
      {"XDG_DATA_HOME", data_home()},
      {"XDG_CONFIG_HOME", config_home()},
      {"XDG_CACHE_HOME", cache_home()},
  };
  for (const auto& [name, path] : variables) {
    std::filesystem::create_directories(path);
    const char* before = ::getenv(name);
    saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name, path.c_str(), 1);
  }
}

TempHome::~TempHome() {
  for (const auto& [name, before] : saved_) {
    if (before) {
      ::setenv(name.c_str(), before->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // With an error code a failed removal is reported there; an exception leaving a destructor would
  // end the process.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace test
