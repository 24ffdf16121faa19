// Where the program's own files are installed, told from the folder that holds the program. The
// program users run answers its command line and then loads its body from a library; the program
// finds that library, and the updater replaces it, by these rules only.
#pragma once

#include <filesystem>
#include <string_view>

namespace data_dirs {

// The library that holds everything the program does past its command line.
inline constexpr std::string_view kProgramLibrary = "libmarrowlight-computer.so";
// The folder under a prefix (`<prefix>/lib/<folder>/`) that holds the library of a prefix install.
inline constexpr std::string_view kPrefixLibraryFolder = "lib/marrowlight-computer";

// The desktop entry a `cmake --install` puts beside `program_folder` when that is its bin/.
std::filesystem::path prefix_desktop_entry(const std::filesystem::path& program_folder);

// Whether `program_folder` is the bin/ of a prefix install: told by the desktop entry beside it,
// which only `cmake --install` puts there (a shared bin/ is no install of ours).
bool is_prefix_bin(const std::filesystem::path& program_folder);

// The program's library: `<prefix>/lib/marrowlight-computer/` for a prefix install; beside the
// program anywhere else (a build tree, an install folder of its own).
std::filesystem::path program_library(const std::filesystem::path& program_folder);

}  // namespace data_dirs
