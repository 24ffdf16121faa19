// Scripts the program installs in or runs on its pages, embedded from .js files at build time.
#pragma once

#include <string_view>

namespace platform::linux {

std::string_view bridge_script();
std::string_view probe_script();

}  // namespace platform::linux
