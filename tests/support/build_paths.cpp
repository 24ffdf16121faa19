/*
 * Finds the running program's folder through /proc/self/exe, whatever the working directory is.
 */
#include "support/build_paths.h"

#include <filesystem>

namespace test {

std::string build_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

}  // namespace test
