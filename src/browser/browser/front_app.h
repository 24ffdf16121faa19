// The app the user had in front before the agent's Chrome started, given the front back once
// Chrome is up: a launch in the background must not take the user's window away.
#pragma once

#include <optional>

#include "platform/workspace.h"

namespace browser {

struct FrontmostApp {
  std::optional<platform::FrontWindow> window;

  // The window in front now; none when no window is in front or it is this program's own.
  static FrontmostApp capture(platform::Workspace& workspace);
  // Brings the captured window (or, when it has gone, its app's topmost one) back to the front;
  // nothing when none was captured or its app has no window any more.
  void reactivate(platform::Workspace& workspace) const;
};

}  // namespace browser
