// Keeps the program up to date: a check right after start-up and then every hour, and one on
// request from the menu-bar item. A newer version is downloaded, verified and installed, then the
// program restarts; while a run is active nothing is downloaded and the menu-bar tooltip says
// the update waits for the task.
//
//   auto updates = updater::make_handle(settings, app_state, set_tooltip, before_restart);
//   rt::spawn(runtime, updater::watch(updates));     // once, from the setup hook
//   updater::spawn_check(updates);                   // the menu item "check-updates"
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "updater/platform.h"
#include "updater/run_gate.h"

namespace rt {
class Runtime;
}

namespace updater {

using namespace std::chrono_literals;

inline constexpr core::Clock::Duration kCheckInterval = 3600s;

inline constexpr std::string_view kUpToDateTooltip = "Marrowlight Computer \u2014 up to date";
// Followed by the version and kAfterTaskTooltipEnd.
inline constexpr std::string_view kAfterTaskTooltipStart = "Marrowlight Computer \u2014 ";
inline constexpr std::string_view kAfterTaskTooltipEnd = " installs after the current task";
inline constexpr std::string_view kUpdatingTooltipStart =
    "Marrowlight Computer \u2014 updating to ";
inline constexpr std::string_view kUpdatingTooltipEnd = "\u2026";

// What a check came to, for the user: the program's own window shows `text` (a manual check's
// every outcome; an automatic check's only when it installs or waits for a task).
inline constexpr std::string_view kStatusEvent = "updater:status";
struct Status {
  std::string state;  // "checking", "up_to_date", "available", "deferred", "installing", "failed"
  std::string text;
};
inline constexpr std::string_view kCheckingText = "Checking for updates\u2026";

// What the checks need of the application.
struct Context {
  UpdateSettings settings;
  PlatformOptions platform;
  // Its running flag says whether a run is active; none: never busy.
  std::shared_ptr<RunGate> app;
  // Sets the tooltip of the menu-bar item; empty while there is no item.
  std::function<void(std::string)> set_tooltip;
  // Shows a check's outcome in the program's window; empty: nothing is shown.
  std::function<void(const Status&)> report;
  // Releases what the restarted program takes again (key grabs, the menu-bar item); called on
  // the checking task before the exec, ahead of the last try of the saves that failed.
  std::function<void()> before_restart;
  core::Clock* clock = nullptr;
  rt::Runtime* runtime = nullptr;
  // One update (download and install) at a time; checks themselves may overlap.
  std::atomic<bool> updating{false};
};
using AppHandle = std::shared_ptr<Context>;

// The program's handle: the feed, key and version it was configured with, the running program's
// install folder, the real clock and the process runtime.
AppHandle make_handle(UpdateSettings settings, std::shared_ptr<RunGate> app,
                      std::function<void(std::string)> set_tooltip,
                      std::function<void()> before_restart);

// Checks now, then every kCheckInterval from the end of one check to the start of the next.
// Never ends.
boost::asio::awaitable<void> watch(AppHandle handle);
// Starts one manual check on the runtime and returns at once.
void spawn_check(AppHandle handle);
// One check; a failure is logged on standard error.
boost::asio::awaitable<void> check(AppHandle handle, bool manual);
// One check: success (no update, deferred, another update under way) or the error text.
boost::asio::awaitable<std::expected<void, std::string>> run(AppHandle handle, bool manual);
// Sets the menu-bar item's tooltip; nothing when there is no item.
void set_tray_tooltip(const AppHandle& handle, std::string text);

}  // namespace updater
