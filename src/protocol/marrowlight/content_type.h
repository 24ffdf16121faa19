// The MIME type an uploaded file is declared with, chosen by its extension.
#pragma once

#include <filesystem>
#include <string_view>

namespace marrowlight {

// The extension is folded to lower case (ASCII letters only); anything unknown, no extension or
// an extension that is not valid UTF-8 gives "application/octet-stream".
std::string_view content_type_for(const std::filesystem::path& path);

}  // namespace marrowlight
