// Whether an app is built on Electron (or on Chromium's runtime without being a browser): its
// accessibility tree fills in over the first moments after it is first read, so that first
// snapshot is read again until it stops growing.
#pragma once

#include <filesystem>

#include "ax/app_target.h"

namespace ax {

// The executable's folder holds the app's code (resources/app.asar or resources/app), or it is
// a Chromium-family binary (Chromium's runtime files beside it) that is not one of the browsers.
bool is_electron_executable(const std::filesystem::path& executable);

// The process's executable (/proc/<pid>/exe) is one, and the app is not a Chrome-family browser.
bool is_electron_app(const AppTarget& target);

}  // namespace ax
