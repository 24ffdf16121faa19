// The desktop services dictation inserts text with: the session's workspace and input (shared
// with the element tools), the clipboard the computer tool pastes through, and the test that
// keys can be posted at all.
#pragma once

#include <memory>

#include "dictation_inject/inserter.h"
#include "platform/clipboard.h"
#include "platform_linux/desktop_services.h"
#include "rt/runtime.h"

namespace app {

dictation_inject::Desktop make_dictation_desktop(
    std::shared_ptr<platform_linux::DesktopServices> services,
    std::shared_ptr<platform::Clipboard> clipboard, rt::Runtime& runtime);

}  // namespace app
