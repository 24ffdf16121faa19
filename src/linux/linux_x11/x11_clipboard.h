// The X11 CLIPBOARD selection. A helper thread with a connection of its own owns the selection
// when we offer something (a text for one paste, or the user's saved copy put back) and answers
// other programs' requests for it, large data in increments; XFixes tells it of every change of
// owner, which is the change count.
#pragma once

#include <memory>

#include "platform/clipboard.h"

namespace linux_x11 {

// Opens a private connection to the X display; the stand-in outside an X11 session (under
// Wayland too) or when the server lacks XFixes.
std::unique_ptr<platform::Clipboard> make_x11_clipboard();

}  // namespace linux_x11
