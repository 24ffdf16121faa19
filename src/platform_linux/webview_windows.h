// The program's windows over GTK 3 and WebKitGTK 4.1.
#pragma once

#include "platform/web_windows.h"

namespace platform_linux {

std::unique_ptr<platform::WebWindows> make_webkit_windows(platform::WebWindowsDeps deps);

}  // namespace platform_linux
