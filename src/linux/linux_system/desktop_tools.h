// Which of the desktop's command-line tools this computer has: looked up on the PATH, in the
// locate databases and in the desktop's default apps, so the model is pointed only to tools
// that are there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_description.h"

namespace linux_system {

// The locate databases of plocate, mlocate and findutils' locate.
std::vector<std::filesystem::path> default_locate_databases();

// The launcher, opener, clipboard tool and file search found on `path_list` (a PATH value);
// locate counts only with one of `databases` present. The text editor is left for
// default_app_id.
platform::DesktopTools find_bash_tools(std::string_view path_list,
                                       const std::vector<std::filesystem::path>& databases);

// The desktop entry id (without ".desktop") of the default app for a content type ("text/plain"),
// as GIO resolves it from the XDG folders and mimeapps.list files of this process's environment.
std::optional<std::string> default_app_id(const char* content_type);

}  // namespace linux_system
