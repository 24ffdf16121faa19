/*
 * Builds the panel item and keeps it in step with the bar, the run and the sign-in. build() makes
 * the item and the shared TrayState, then registers listeners. Events about the run or the bar
 * lead to sync(), which works out text, title and tooltip afresh, while the sign-in event switches
 * the menu entries itself. Menu choices and icon clicks go the other way, from the handlers to the
 * bar or the program's callbacks.
 */
#include "tray/tray.h"

namespace tray {

namespace {

bool bar_visible(const App& app) {
  return app.bar && app.bar->is_visible();
}

bool signed_in(const App& app) {
  return app.backend && app.backend->is_signed_in();
}

// While signed out the main window shows the sign-in card and no bar, so the bar's switch is
// off: hiding it then changed nothing on screen, yet saved the bar as hidden for the next start.
std::vector<platform::TrayMenuEntry> menu_entries(bool visible, bool signed_in, bool status_line) {
  std::vector<platform::TrayMenuEntry> entries;
  if (status_line) entries.push_back({std::string(kStatusId), std::string(kProductTooltip), false});
  entries.insert(entries.end(), {
                                    {std::string(kOpenId), std::string(kOpenText)},
                                    {std::string(kToggleBarId),
                                     std::string(visible ? kHideBarText : kShowBarText), signed_in},
                                    {std::string(kCheckUpdatesId), std::string(kCheckUpdatesText)},
                                    {std::string(kSignOutId), std::string(kSignOutText), signed_in},
                                    {.separator = true},
                                    {std::string(kQuitId), std::string(kQuitText)},
                                });
  return entries;
}

// The tooltip, and its line in the menu where there is one.
void show_tooltip(const App& app, platform::TrayItem& item, std::string text) {
  // status_item is set only where build() added the status line, and then both places show the
  // same text.
  if (app.state && app.state->status_item) app.state->status_item->set_text(text);
  item.set_tooltip(std::move(text));
}

}  // namespace

core::Result<void> build(const std::shared_ptr<App>& app) {
  platform::TraySpec spec;
  spec.id = std::string(kItemId);
  spec.icon = app->icon;
  spec.tooltip = std::string(kProductTooltip);
  spec.name = std::string(kProductTooltip);
  // A missing tray counts as no status line here; the call fails further down, before an item is
  // made.
  const bool status_line = app->tray && !app->tray->shows_tooltips();
  spec.menu = menu_entries(bar_visible(*app), signed_in(*app), status_line);
  // The tray holds the item and its handlers; the handlers only point back at the program.
  std::weak_ptr<App> weak = app;
  spec.on_menu = [weak](std::string_view id) {
    if (auto app = weak.lock()) handle_tray_menu(*app, id);
  };
  spec.on_icon = [weak](const platform::TrayIconEvent& event) {
    if (auto app = weak.lock()) handle_tray_click(*app, event);
  };
  if (!app->tray) return core::fail("no tray on this desktop");
  auto item = app->tray->make_item(std::move(spec));
  if (!item) return std::unexpected(item.error());

  auto state = std::make_shared<TrayState>();
  state->toggle_item = (*item)->menu_item(kToggleBarId);
  state->sign_out_item = (*item)->menu_item(kSignOutId);
  if (status_line) state->status_item = (*item)->menu_item(kStatusId);
  // Must be set before the listeners below are registered: the run and sign-in lambdas use
  // app->state without a null check.
  app->state = state;

  if (!app->listeners) return {};
  // Makes one listener per value. The flag is stored before sync() runs because sync() reads it
  // back to choose the title.
  auto working = [weak](bool value) {
    return [weak, value](std::string_view) {
      auto app = weak.lock();
      if (!app) return;
      app->state->working.store(value, std::memory_order_release);
      sync(*app);
    };
  };
  app->listeners->listen("agent:started", working(true));
  app->listeners->listen("agent:stopped", working(false));
  app->listeners->listen("floating-bar:visibility-changed", [weak](std::string_view) {
    if (auto app = weak.lock()) sync(*app);
  });
  // Takes the new state from the payload rather than asking the backend. sync() leaves the enabled
  // flags alone, so they have to be set here.
  app->listeners->listen(std::string(backend::kAuthChangedEvent), [weak](std::string_view payload) {
    auto app = weak.lock();
    if (!app) return;
    // Only the JSON value true signs in; anything else counts as signed out.
    const bool signed_in = payload == "true";
    if (app->state->toggle_item) app->state->toggle_item->set_enabled(signed_in);
    if (app->state->sign_out_item) app->state->sign_out_item->set_enabled(signed_in);
  });
  return {};
}

void sync(const App& app) {
  if (!app.state) return;
  const bool visible = bar_visible(app);
  const bool working = app.state->working.load(std::memory_order_acquire);
  if (app.state->toggle_item)
    app.state->toggle_item->set_text(std::string(visible ? kHideBarText : kShowBarText));
  // Without an item the toggle text has still been updated; only the title and tooltip are
  // skipped.
  auto item = app.tray ? app.tray->find(kItemId) : nullptr;
  if (!item) return;
  // A run is announced only while the bar is hidden: working with a visible bar gives no title and
  // the plain tooltip.
  const bool shows_work = working && !visible;
  item->set_title(shows_work ? std::optional<std::string>(kWorkingTitle) : std::nullopt);
  show_tooltip(app, *item, std::string(shows_work ? kWorkingTooltip : kProductTooltip));
}

void handle_tray_menu(const App& app, std::string_view id) {
  if (id == kOpenId) {
    if (app.bar && app.events) app.bar->open(*app.events);
  } else if (id == kToggleBarId) {
    // The target is the opposite of the bar's visibility at this moment, whatever the menu text
    // last said.
    if (app.bar && app.events && app.bar_window)
      app.bar->set_visible(app.bar_window->window(), *app.events, !app.bar->is_visible());
  } else if (id == kCheckUpdatesId) {
    if (app.check_updates) app.check_updates();
  } else if (id == kSignOutId) {
    if (app.sign_out) app.sign_out();
  } else if (id == kQuitId) {
    if (app.quit) app.quit();
  }
}

void handle_tray_click(const App& app, const platform::TrayIconEvent& event) {
  const auto* click = std::get_if<platform::TrayClick>(&event);
  // Acting on the release alone keeps a press and its release from toggling twice. Other event
  // kinds leave click null.
  if (click == nullptr || click->button != platform::TrayButton::left ||
      click->state != platform::TrayButtonState::up) {
    return;
  }
  if (app.bar && app.events && app.bar_window)
    app.bar->toggle_from_tray(app.bar_window->window(), *app.events);
}

void set_tooltip(const App& app, std::string text) {
  auto item = app.tray ? app.tray->find(kItemId) : nullptr;
  if (item) show_tooltip(app, *item, std::move(text));
}

}  // namespace tray
