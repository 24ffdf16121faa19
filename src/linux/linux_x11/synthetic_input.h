// Whether this desktop lets the program post keys into other apps: an X11 display whose server
// has the XTest extension. Under Wayland (or without a display) the answer is no, said once in
// the log.
#pragma once

namespace linux_x11 {

// Asks the server each time (a short round trip on a connection of its own); blocking.
bool synthetic_input_available();

}  // namespace linux_x11
