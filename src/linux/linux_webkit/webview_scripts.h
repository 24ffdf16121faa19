// Scripts the program installs in or runs on its pages, embedded from .js files at build time.
#pragma once

#include <string_view>

namespace linux_webkit {

std::string_view bridge_script();
std::string_view probe_script();

}  // namespace linux_webkit
