// Which system and desktop this is, in words the model can act on: it picks commands, paths and
// shortcuts by them.
#pragma once

#include <string>

namespace platform {

// "Debian GNU/Linux 12 (bookworm) with the Openbox desktop": the distribution's pretty name (else
// "Linux") and, when known, the desktop of this session. Read once per process.
std::string desktop_description();

}  // namespace platform
