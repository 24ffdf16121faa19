// The desktop services the accessibility driver reads and operates other apps through, handed
// in by the program's start-up (real services) or by tests (the fake desktop). The services
// outlive every driver and every blocking task that uses them.
#pragma once

#include <atomic>

#include "core/clock.h"
#include "platform/accessibility.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

namespace ax {

using platform::AxElement;
using platform::AxPair;
using platform::AxValue;

struct Desktop {
  platform::Accessibility& accessibility;
  platform::Workspace& workspace;
  platform::WindowServer& windows;
  core::Clock& clock;
  // Cleared when the run is stopped: a wait for an app (one starting, one joining the
  // accessibility bus) ends at once. Unset, nothing stops the waits but their limits.
  const std::atomic<bool>* running = nullptr;

  bool stopped() const { return running != nullptr && !running->load(); }
};

}  // namespace ax
