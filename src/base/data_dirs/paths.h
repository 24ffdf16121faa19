// Where the program keeps its files.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace data_dirs {

// The application's reverse-DNS identifier; its data folder is named after it.
inline constexpr std::string_view kAppIdentifier = "com.marrowlight.computer";

// `$XDG_DATA_HOME/<identifier>`, else `~/.local/share/<identifier>`; with no home folder known,
// `<identifier>` relative to the working directory. Computed on every call; touches no file.
std::filesystem::path app_data_dir();

// `$XDG_CACHE_HOME/<identifier>`, else `~/.cache/<identifier>`, with the same fallbacks.
std::filesystem::path app_cache_dir();

// Makes `folder` and any missing parent owner-only (0700), one level at a time so that none
// exists even briefly with a wider mode, and narrows `folder` itself to 0700 if it already
// existed wider. The program's folders hold its session token and its web views' storage.
std::error_code make_private_dir(const std::filesystem::path& folder);

}  // namespace data_dirs
