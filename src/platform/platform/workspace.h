// The running programs the user works with, the one in front, and starting an installed one.
// Every call blocks briefly (it reads the window list, /proc and the installed app entries), so
// callers use it on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

struct RunningApp {
  std::string name;                     // the name the user knows it by; may be empty
  std::optional<std::string> app_id;    // its installed entry's id (e.g. "org.gnome.gedit")
  std::optional<std::string> app_path;  // the file of that entry
  std::int32_t pid = 0;
  bool regular = false;  // an app with windows of its own, not a background service

  bool operator==(const RunningApp&) const = default;
};

// The window in front and the process it belongs to.
struct FrontWindow {
  std::int32_t pid = 0;
  std::uint64_t window = 0;

  bool operator==(const FrontWindow&) const = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // False in a session whose apps cannot be listed or driven at all (Wayland, no display): a
  // lookup there must not read as "that app is not running".
  virtual bool available() { return true; }

  // Every running app, this program included, in a stable order.
  virtual std::vector<RunningApp> running_apps() = 0;
  // The running app of one process, whatever its kind; nothing for a process that is gone and
  // for a pid of 0 or below (which name process groups, not a process).
  virtual std::optional<RunningApp> app_for_pid(std::int32_t pid) = 0;
  // The app of the window in front; nothing when no window is in front.
  virtual std::optional<RunningApp> frontmost_app() = 0;
  virtual std::int32_t own_pid() = 0;

  // A running process of this user on this desktop that is the app named `app`: its program (or
  // process name) is `app`, or the program of the installed app of that name or id. Nothing when
  // none runs.
  // Such a process may show no window yet, or never join the accessibility bus: it is the app
  // all the same, and starting the app again would only make a second copy.
  virtual std::optional<std::int32_t> running_process(std::string_view app) { return std::nullopt; }
  // The process of a window on this desktop whose title is `title` (in any letter case): a
  // program known to the user only by its window (a script's window, an app off the
  // accessibility bus). Nothing when no window has that title or it names no process.
  virtual std::optional<std::int32_t> window_process(std::string_view title) {
    (void)title;
    return std::nullopt;
  }
  // How long the process has run; nothing when that is unknown.
  virtual std::optional<std::chrono::milliseconds> process_age(std::int32_t pid) {
    return std::nullopt;
  }

  // Starts the installed app named `app` (its name or id) in the background, without a shell,
  // asking the window manager not to give its window the focus (a window manager may still).
  // Fails when no installed app has that name or it cannot be started.
  virtual core::Result<void> launch(std::string_view app) = 0;

  // True when every window of the app is minimised or hidden.
  virtual bool is_hidden(std::int32_t pid) = 0;
  // Brings the app's minimised or hidden windows back.
  virtual void unhide(std::int32_t pid) = 0;

  // The window in front and its process; nothing when no window is in front or it names no
  // process.
  virtual std::optional<FrontWindow> front_window() = 0;
  // Brings one window of the app of `pid` to the front with the focus, restoring it when
  // minimised: `window` when it is still one of that app's windows, else the app's topmost
  // shown window (or topmost of all when every one is minimised). False when the app has no
  // window or `pid` is 0 or below.
  virtual bool activate(std::int32_t pid, std::optional<std::uint64_t> window) = 0;
};

std::unique_ptr<Workspace> make_unavailable_workspace();
// The desktop's workspace: the X11 session's, or the unavailable stand-in under Wayland or without
// a display.
std::unique_ptr<Workspace> make_desktop_workspace();

}  // namespace platform
