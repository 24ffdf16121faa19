// The program's windows: one web view each, all loading the embedded front end from the
// program's own scheme. Commands from the pages go to the command registry; events go to every
// window (this is the program's EventSink).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_registry.h"
#include "bridge/event_sink.h"
#include "platform/main_thread.h"
#include "platform/opener.h"
#include "platform/web_assets.h"
#include "platform/window_settings.h"

namespace rt {
class Runtime;
}

namespace platform {

class WebWindows : public bridge::EventSink {
 public:
  // Shows or hides the window with that label; unknown labels are ignored. Main thread only.
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  // Shows the window and brings it to the front, for the user asking for it. Main thread only.
  virtual void present(std::string_view label) = 0;

  // Diagnostics for the desktop tests: once the window's page has loaded, runs a fixed check
  // script in it (`check` picks which of its checks) and hands its JSON result (or the failure
  // text) to `report` on the main thread. The page is loaded for it, or, with `when_started`,
  // checked whenever something else first loads it.
  virtual void run_page_probe(std::string_view label, std::string_view check,
                              std::function<void(std::string)> report,
                              bool when_started = false) = 0;

  // The label of the window whose page sent the main-thread command being answered now; none
  // outside such a command. Main thread only.
  virtual std::optional<std::string> asking_window() const { return std::nullopt; }
};

struct WebWindowsDeps {
  const bridge::CommandRegistry& commands;
  Opener& opener;
  MainThread& main_thread;
  rt::Runtime& runtime;
  std::span<const EmbeddedFile> files;
  std::span<const WebWindowSpec> windows;
  WindowEventHandler on_window_event;  // may be empty
  // A right click on a window's page outside text: true when the program showed a menu of its
  // own there (the browser engine's, which offers Reload and Back on the program's own pages,
  // never shows). May be empty.
  std::function<bool(std::string_view label)> on_menu_request;
};

// Builds every window of `windows`, hidden, each loading its address. Main thread only,
// once per process (the program's scheme is registered once).
std::unique_ptr<WebWindows> make_web_windows(WebWindowsDeps deps);

}  // namespace platform
