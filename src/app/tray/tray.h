// The program's item in the desktop's panel: its menu shows, hides and opens the floating bar,
// checks for updates, signs out and quits; a click on the icon expands or collapses the bar. Its
// title reads "Working…" while a run is active behind a hidden bar.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/session.h"
#include "bridge/event_listeners.h"
#include "bridge/event_sink.h"
#include "core/error.h"
#include "floating_bar/commands.h"
#include "floating_bar/floating_bar.h"
#include "platform/tray.h"

namespace tray {

// The updater finds the item by this id.
inline constexpr std::string_view kItemId = "main";

inline constexpr std::string_view kProductTooltip = "Marrowlight Computer";
inline constexpr std::string_view kWorkingTitle = "Working\u2026";
inline constexpr std::string_view kWorkingTooltip = "Marrowlight Computer \u2014 Working\u2026";

// Menu ids and texts. Where the tray shows no tooltips, the menu starts with the tooltip's text as
// a line that cannot be chosen ("status"), so that an update check's outcome is seen.
inline constexpr std::string_view kStatusId = "status";
inline constexpr std::string_view kOpenId = "open";
inline constexpr std::string_view kToggleBarId = "toggle-bar";
inline constexpr std::string_view kCheckUpdatesId = "check-updates";
inline constexpr std::string_view kSignOutId = "sign-out";
inline constexpr std::string_view kQuitId = "quit";
inline constexpr std::string_view kOpenText = "Show Marrowlight Computer";
inline constexpr std::string_view kShowBarText = "Show floating bar";
inline constexpr std::string_view kHideBarText = "Hide floating bar";
inline constexpr std::string_view kCheckUpdatesText = "Check for updates";
inline constexpr std::string_view kSignOutText = "Sign out";
inline constexpr std::string_view kQuitText = "Quit";

// Registered by build: the entries whose state changes, and whether a run is active.
struct TrayState {
  std::shared_ptr<platform::TrayMenuItem> toggle_item;
  std::shared_ptr<platform::TrayMenuItem> sign_out_item;
  // The tooltip's line; none where the tray shows tooltips.
  std::shared_ptr<platform::TrayMenuItem> status_item;
  std::atomic<bool> working{false};
};

// What the item reaches of the program. Filled before build and not changed afterwards (build
// fills `state`).
struct App {
  std::shared_ptr<platform::Tray> tray;
  std::shared_ptr<floating_bar::FloatingBar> bar;  // none: the bar counts as hidden
  std::shared_ptr<floating_bar::BarWindowSlot> bar_window;
  std::shared_ptr<bridge::EventSink> events;
  std::shared_ptr<backend::Backend> backend;  // none: signed out
  std::shared_ptr<bridge::EventListeners> listeners;
  std::string icon;
  // Each starts its work as a task and returns at once.
  std::function<void()> sign_out;
  std::function<void()> check_updates;
  // Ends the program with status 0.
  std::function<void()> quit;
  std::shared_ptr<TrayState> state;
};

// Makes the item, its menu and its handlers, registers the state and the four listeners. A
// failure to make the item comes back at once, with nothing registered.
core::Result<void> build(const std::shared_ptr<App>& app);

// Refreshes the toggle text, the title and the tooltip. Any thread.
void sync(const App& app);

// The menu's choice by id; an unknown id does nothing. Main thread.
void handle_tray_menu(const App& app, std::string_view id);

// An event of the icon: only a left click, released, toggles the bar. Main thread.
void handle_tray_click(const App& app, const platform::TrayIconEvent& event);

// The updater's messages: sets the tooltip of the item "main"; nothing when there is none.
// Lasts until the next sync. Any thread.
void set_tooltip(const App& app, std::string text);

}  // namespace tray
