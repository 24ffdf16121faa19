// The desktop services dictation inserts text with: the session's workspace and input (shared
// with the element tools), the clipboard the computer tool pastes through, and the test that
// keys can be posted at all.
#pragma once

#include <memory>

#include "app/app_commands.h"
#include "dictation_flow/flow.h"
#include "dictation_inject/inserter.h"
#include "linux_x11/desktop_services.h"
#include "platform/clipboard.h"
#include "rt/runtime.h"

namespace app {

dictation_inject::Desktop make_dictation_desktop(
    std::shared_ptr<linux_x11::DesktopServices> services,
    std::shared_ptr<platform::Clipboard> clipboard, rt::Runtime& runtime);

// The hold-to-dictate flow over the program's settings, dictation session, backend and events,
// inserting on `desktop`; its overlay is the dictation panel, shown and hidden on the main thread.
std::shared_ptr<dictation_flow::DictationFlow> make_dictation_flow(
    const AppServices& services, dictation_inject::Desktop desktop);

}  // namespace app
