// Which running app an element-tool call reads or operates: one named by the model (launched in
// the background when it is installed but not running), or the one in front, looking past this
// program's own windows. Also what the user was looking at and which apps run, for a run's first
// message.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ax/desktop.h"
#include "core/error.h"
#include "rt/runtime.h"

namespace ax {

struct AppTarget {
  std::string name;
  std::optional<std::string> bundle_id;    // the app's installed entry id
  std::optional<std::string> bundle_path;  // the file of that entry
  std::int32_t pid = 0;
  bool regular = false;
  // In Background mode, when launching the app left it in front of the user's window: one
  // sentence saying so, for the model. Not part of which app this is.
  std::optional<std::string> front_note;

  static AppTarget from_running(const platform::RunningApp& app);
  // One of the Chrome-family browsers, by the exact id of its installed entry.
  bool is_chromium_browser() const;

  bool operator==(const AppTarget& other) const {
    return name == other.name && bundle_id == other.bundle_id && bundle_path == other.bundle_path &&
           pid == other.pid && regular == other.regular;
  }
};

struct FocusContext {
  std::string app;
  std::optional<std::string> window;

  bool operator==(const FocusContext&) const = default;
};

std::vector<AppTarget> running_apps(Desktop& desktop);

// Names of the regular running apps other than this program and the Chrome-family browsers.
std::vector<std::string> running_app_names(Desktop& desktop);

// The app in front; when it is this program, the app of the front-most ordinary window of
// another process.
core::Result<AppTarget> frontmost_app(Desktop& desktop);

// The app `query` (already trimmed and lower-cased) names: an exact name or id among regular
// apps, then among all apps, then a part of a regular app's name.
std::optional<AppTarget> pick_app(std::span<const AppTarget> apps, std::string_view query);

// The app the model named by `text`: a process id, a running app (by its name or id, the name
// its process or its application on the accessibility bus has, or a window's title), or an
// installed app that is started in the background and waited for (at most 10 s on the
// desktop's clock, in 250 ms polls). A cleared `running` flag ends the wait with "stopped". In
// Background mode (`background`) a launched app that took the front gives it back, and one
// that keeps it says so in its `front_note`.
core::Result<AppTarget> find_app(Desktop& desktop, std::string_view text,
                                 const std::atomic<bool>* running = nullptr,
                                 bool background = false);

// find_app on the blocking pool, so the wait holds no io thread; the desktop's services outlive
// the task, the text and flag are owned by it.
boost::asio::awaitable<core::Result<AppTarget>> find_app_async(
    rt::Runtime& runtime, Desktop desktop, std::string text,
    std::shared_ptr<const std::atomic<bool>> running, bool background = false);

// After this program started an app (`before`: the window in front until then), when its window
// took the front: in Background mode the front goes back to `before`, so the user's window stays
// where it was. The log says what happened either way; where in Background mode the app keeps
// the front (nothing was in front before, or the front did not go back), the sentence that
// tells the model so.
std::optional<std::string> settle_front(Desktop& desktop, std::int32_t pid, std::string_view name,
                                        const std::optional<platform::FrontWindow>& before,
                                        bool background);

// An app's shown windows (AXWindows) and the one a read walks: AXFocusedWindow, else
// AXMainWindow, else the first shown.
struct AppWindows {
  std::optional<AxElement> focused;
  std::vector<AxElement> shown;
};
AppWindows app_windows(platform::Accessibility& accessibility, const AxElement& app);

// AXFocusedWindow, else AXMainWindow, else the first of AXWindows.
std::optional<AxElement> focused_window(platform::Accessibility& accessibility,
                                        const AxElement& app);

// The front app's name and its focused window's title (trimmed, absent when blank).
std::optional<FocusContext> focus_context(Desktop& desktop);

}  // namespace ax
