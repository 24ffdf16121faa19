// Small whole-file reads for settings and markers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace core {

// The whole file, or nothing when it cannot be read (missing, a folder, an I/O error).
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace core
