// Where the program keeps its files.
#pragma once

#include <filesystem>
#include <string_view>

namespace data_dirs {

// The application's reverse-DNS identifier; its data folder is named after it.
inline constexpr std::string_view kAppIdentifier = "com.marrowlight.computer";

// `$XDG_DATA_HOME/<identifier>`, else `~/.local/share/<identifier>`; with no home folder known,
// `<identifier>` relative to the working directory. Computed on every call; touches no file.
std::filesystem::path app_data_dir();

}  // namespace data_dirs
