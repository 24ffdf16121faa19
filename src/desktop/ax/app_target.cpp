#include "ax/app_target.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include "ax/element.h"
#include "core/log.h"
#include "core/text.h"
#include "rt/blocking.h"

namespace ax {
namespace {

using namespace std::chrono_literals;

constexpr auto kLaunchLimit = 10s;
constexpr auto kLaunchPoll = 250ms;
constexpr auto kFrontSettle = 200ms;

constexpr std::array<std::string_view, 11> kChromiumIds = {
    "google-chrome",         "google-chrome-beta", "google-chrome-unstable", "chromium",
    "chromium-browser",      "microsoft-edge",     "brave-browser",          "com.google.Chrome",
    "org.chromium.Chromium", "com.brave.Browser",  "com.microsoft.Edge"};

// A decimal process id as the model may write it; nothing for other text and for ids of 0 or
// below, which name process groups or every process rather than one app.
std::optional<std::int32_t> process_id(std::string_view q) {
  std::string_view digits = q;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) value = -value;
  if (value <= 0 || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// A running app whose application on the accessibility bus is named `q` (any letter case).
std::optional<AppTarget> on_bus_named(Desktop& desktop, std::string_view q) {
  auto& accessibility = desktop.accessibility;
  if (q.empty() || !accessibility.trusted()) return std::nullopt;
  for (std::int32_t pid : accessibility.application_pids()) {
    auto app = accessibility.application(pid);
    if (!app) continue;
    auto name = value_text(accessibility.attribute(*app, "AXTitle"));
    if (!name || core::to_lower(core::trim(*name)) != q) continue;
    if (auto running = desktop.workspace.app_for_pid(pid)) return AppTarget::from_running(*running);
  }
  return std::nullopt;
}

bool exact_match(const AppTarget& app, std::string_view q) {
  if (core::to_lower(app.name) == q) return true;
  return app.bundle_id && core::to_lower(*app.bundle_id) == q;
}

}  // namespace

AppTarget AppTarget::from_running(const platform::RunningApp& app) {
  return AppTarget{app.name, app.app_id, app.app_path, app.pid, app.regular};
}

bool AppTarget::is_chromium_browser() const {
  if (!bundle_id) return false;
  return std::find(kChromiumIds.begin(), kChromiumIds.end(), *bundle_id) != kChromiumIds.end();
}

std::vector<AppTarget> running_apps(Desktop& desktop) {
  std::vector<AppTarget> apps;
  for (const auto& app : desktop.workspace.running_apps())
    apps.push_back(AppTarget::from_running(app));
  return apps;
}

std::vector<std::string> running_app_names(Desktop& desktop) {
  std::int32_t own = desktop.workspace.own_pid();
  std::vector<std::string> names;
  for (const auto& app : running_apps(desktop)) {
    if (app.regular && app.pid != own && !app.is_chromium_browser()) names.push_back(app.name);
  }
  return names;
}

core::Result<AppTarget> frontmost_app(Desktop& desktop) {
  // Where no app can be read, "no app is frontmost" would send the model looking for one.
  if (!desktop.workspace.available()) return core::fail(permission_message(desktop.accessibility));
  auto front = desktop.workspace.frontmost_app();
  if (!front) return core::fail("no app is frontmost");
  std::int32_t own = desktop.workspace.own_pid();
  if (front->pid != own) return AppTarget::from_running(*front);

  constexpr std::string_view kOnlyUs =
      "Marrowlight is in front and no other app has a window. Pass app to target one.";
  auto windows = desktop.windows.windows();
  if (!windows) return core::fail(std::string(kOnlyUs));
  for (const auto& window : *windows) {
    if (!window.normal || window.pid <= 0 || window.pid == own) continue;
    // Only the first other window's process is tried.
    auto app = desktop.workspace.app_for_pid(window.pid);
    if (!app) break;
    return AppTarget::from_running(*app);
  }
  return core::fail(std::string(kOnlyUs));
}

std::optional<AppTarget> pick_app(std::span<const AppTarget> apps, std::string_view q) {
  for (const auto& app : apps)
    if (app.regular && exact_match(app, q)) return app;
  for (const auto& app : apps)
    if (exact_match(app, q)) return app;
  for (const auto& app : apps) {
    if (app.regular && !app.name.empty() && core::to_lower(app.name).find(q) != std::string::npos)
      return app;
  }
  return std::nullopt;
}

core::Result<AppTarget> find_app(Desktop& desktop, std::string_view text,
                                 const std::atomic<bool>* running, bool background) {
  // Nothing could be found or started here: the answer is the missing access, not a missing app.
  if (!desktop.workspace.available()) return core::fail(permission_message(desktop.accessibility));
  std::string q = core::to_lower(core::trim(text));
  if (auto pid = process_id(q)) {
    if (auto app = desktop.workspace.app_for_pid(*pid)) return AppTarget::from_running(*app);
  }
  if (auto app = pick_app(running_apps(desktop), q)) return *app;
  // Known by the name it runs under (a program started from a terminal), or still without a
  // window: it runs, and starting it again would make a second copy.
  if (auto pid = desktop.workspace.running_process(core::trim(text))) {
    if (auto app = desktop.workspace.app_for_pid(*pid)) return AppTarget::from_running(*app);
  }
  // Known by the name it has on the accessibility bus (LibreOffice's "soffice"), or only by its
  // window's title (a script's window, off the bus): it runs, and is not for installing.
  if (auto app = on_bus_named(desktop, q)) return *app;
  const auto titled = desktop.workspace.window_process(core::trim(text));
  if (auto app = titled ? desktop.workspace.app_for_pid(*titled) : std::nullopt)
    return AppTarget::from_running(*app);
  // The window the user has in front, which a launched app must not keep from them.
  const auto before = desktop.workspace.front_window();

  if (!desktop.workspace.launch(core::trim(text))) {
    // Read in either run mode: it names no tool, since only browser mode has browser_navigate.
    return core::fail(std::string(text) +
                      " isn't installed as an app. If it's a website, open its web address in "
                      "the browser instead.");
  }
  auto launched = desktop.clock.now();
  while (true) {
    if (running != nullptr && !running->load()) return core::fail("stopped");
    if (desktop.clock.now() - launched >= kLaunchLimit) {
      core::log("ax", "launched {}; it showed no window within {}s", text, kLaunchLimit.count());
      return core::fail(std::string(text) +
                        " was opened but hasn't finished launching; try again in a moment");
    }
    desktop.clock.sleep_for(kLaunchPoll);
    if (auto app = pick_app(running_apps(desktop), q)) {
      app->front_note = settle_front(desktop, app->pid, text, before, background);
      return *app;
    }
  }
}

std::optional<std::string> settle_front(Desktop& desktop, std::int32_t pid, std::string_view name,
                                        const std::optional<platform::FrontWindow>& before,
                                        bool background) {
  // The window manager decides on the focus of a new window as it maps it; the front is read
  // once that has settled.
  desktop.clock.sleep_for(kFrontSettle);
  const auto now = desktop.workspace.front_window();
  const bool took_front = now && now->pid == pid && (!before || before->pid != pid);
  if (!took_front) {
    core::log("ax", "launched {} in the background", name);
    return std::nullopt;
  }
  if (!background) {
    core::log("ax", "launched {}; the window manager brought it to the front", name);
    return std::nullopt;
  }
  if (!before) {
    core::log("ax",
              "launched {}; the window manager brought it to the front and no window was in "
              "front before it to give the front back to (Background mode)",
              name);
    return std::string(name) +
           " came to the front as it started; no other window was in front to give the front "
           "back to.";
  }
  // Given back only when the front shows it, once the window manager has acted on the request.
  bool given_back = desktop.workspace.activate(before->pid, before->window);
  if (given_back) {
    desktop.clock.sleep_for(kFrontSettle);
    const auto after = desktop.workspace.front_window();
    given_back = after && after->pid == before->pid;
  }
  if (given_back) {
    core::log("ax",
              "launched {}; the window manager brought it to the front, and the window in front "
              "before it was given the front back (Background mode)",
              name);
    return std::nullopt;
  }
  core::log("ax",
            "launched {}; the window manager brought it to the front, and the window in front "
            "before it could not be given the front back (Background mode)",
            name);
  return std::string(name) +
         " came to the front as it started, and the window in front before it could not be given "
         "the front back.";
}

boost::asio::awaitable<core::Result<AppTarget>> find_app_async(
    rt::Runtime& runtime, Desktop desktop, std::string text,
    std::shared_ptr<const std::atomic<bool>> running, bool background) {
  auto operation = rt::blocking(runtime, [desktop, text = std::move(text),
                                          running = std::move(running), background]() mutable {
    return find_app(desktop, text, running.get(), background);
  });
  co_return co_await std::move(operation);
}

AppWindows app_windows(platform::Accessibility& accessibility, const AxElement& app) {
  // In one read: the app's windows are looked up once for all three.
  static const std::vector<std::string> kNames = {"AXFocusedWindow", "AXMainWindow", "AXWindows"};
  std::vector<AxValue> values = accessibility.attributes(app, kNames);
  values.resize(kNames.size());
  AppWindows windows;
  if (auto* list = std::get_if<std::vector<AxElement>>(&values[2])) windows.shown = *list;
  for (std::size_t i = 0; i < 2 && !windows.focused; ++i) {
    if (auto* window = std::get_if<AxElement>(&values[i])) windows.focused = *window;
  }
  if (!windows.focused && !windows.shown.empty()) windows.focused = windows.shown.front();
  return windows;
}

std::optional<AxElement> focused_window(platform::Accessibility& accessibility,
                                        const AxElement& app) {
  return app_windows(accessibility, app).focused;
}

std::optional<FocusContext> focus_context(Desktop& desktop) {
  auto front = frontmost_app(desktop);
  if (!front) return std::nullopt;
  FocusContext context{front->name, std::nullopt};
  auto& accessibility = desktop.accessibility;
  if (!accessibility.trusted()) return context;
  auto app = accessibility.application(front->pid);
  if (!app) return context;
  if (auto window = focused_window(accessibility, *app)) {
    if (auto title = value_text(accessibility.attribute(*window, "AXTitle"))) {
      auto trimmed = core::trim(*title);
      if (!trimmed.empty()) context.window = std::string(trimmed);
    }
  }
  return context;
}

}  // namespace ax
