/*
 * Decides by one look at the disk, made anew on each call, which of two layouts the given folder
 * belongs to.
 */
#include "data_dirs/program_files.h"

#include <string>
#include <system_error>

#include "data_dirs/paths.h"

namespace data_dirs {

std::filesystem::path prefix_desktop_entry(const std::filesystem::path& program_folder) {
  return program_folder.parent_path() / "share/applications" /
         (std::string(kAppIdentifier) + ".desktop");
}

bool is_prefix_bin(const std::filesystem::path& program_folder) {
  // With the error code given, a failing look-up throws nothing and counts as no prefix install.
  std::error_code ec;
  return program_folder.filename() == "bin" &&
         std::filesystem::is_regular_file(prefix_desktop_entry(program_folder), ec);
}

std::filesystem::path program_library(const std::filesystem::path& program_folder) {
  if (is_prefix_bin(program_folder))
    return program_folder.parent_path() / kPrefixLibraryFolder / kProgramLibrary;
  return program_folder / kProgramLibrary;
}

}  // namespace data_dirs
