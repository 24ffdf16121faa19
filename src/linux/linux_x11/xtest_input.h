// Input for one app on an X11 desktop. With the app in front, keys and clicks go through XTest
// on the current XKB layout (the pointer moves, modifiers are pressed as keys); otherwise they
// are sent to the app's own window with XSendEvent, and the pointer, the active window and the
// shared input stream stay untouched.
#pragma once

#include <memory>

#include "platform/process_input.h"

namespace linux_x11 {

// Opens a private connection to the X display; the stand-in when there is none.
std::unique_ptr<platform::ProcessInput> make_xtest_input();

}  // namespace linux_x11
