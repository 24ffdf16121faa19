// The accessibility service of a Linux desktop: AT-SPI2 on the accessibility bus, spoken to
// directly over D-Bus (libdbus), each program over its own direct connection when it offers one.
// Calls are serialised by the object and every request waits at most 1.5 s for its answer.
#pragma once

#include <memory>

#include "platform/accessibility.h"

namespace linux_atspi {

// Connects to the session's accessibility bus; the stand-in when there is none.
std::unique_ptr<platform::Accessibility> make_atspi_accessibility();

}  // namespace linux_atspi
