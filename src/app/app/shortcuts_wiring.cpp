/*
 * Connects the desktop's hotkeys to the program's services and windows. attach_shortcuts gathers
 * the services into one ShortcutDeps, creates the hotkey object and passes both to
 * register_shortcuts, whose callback sends each event to handle_shortcut. The grabs and the hotkey
 * object stay in the shared ShortcutSlot, where release_shortcuts finds them again. Window work
 * goes through an adapter that looks windows up by label and keeps one wrapper for each.
 */
#include "app/shortcuts_wiring.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/app_commands.h"
#include "linux_pulse/canberra_sounds.h"
#include "linux_webkit/gtk_bar_window.h"
#include "linux_webkit/gtk_panel.h"
#include "linux_x11/x11_hotkeys.h"
#include "panels/panel.h"
#include "platform/main_thread.h"

namespace app {

namespace {

class WebShortcutWindows final : public ShortcutWindows {
 public:
  WebShortcutWindows(platform::WebWindows& windows, std::shared_ptr<WindowsSlot> slot)
      : windows_(windows), slot_(std::move(slot)) {}

  bool window_exists(std::string_view label) override { return window(label).exists(); }

  void set_size(std::string_view label, int width, int height) override {
    window(label).set_size(width, height);
  }

  // The position is divided by the window's scale factor, while set_size passes its values on
  // unchanged: x = 300 at scale 1.5 becomes 200. A factor of zero or less counts as 1, so the
  // division stays defined.
  void set_position(std::string_view label, int x, int y) override {
    auto& w = window(label);
    const double scale = w.scale_factor() > 0 ? w.scale_factor() : 1.0;
    w.set_position(x / scale, y / scale);
  }

  // Every window of the program is a panel from the moment it exists.
  bool has_panel(std::string_view label) override { return window(label).exists(); }

  void show_panel(std::string_view label) override {
    window(label).show(false);
    windows_.show(label);  // starts its page when it has none yet
  }

  void present_panel(std::string_view label, std::uint32_t time) override {
    linux_webkit::present_with_time(windows_, label, time);
  }

  // The panels' screen model, once the panels exist; before that, the fallback they use too.
  ScreenInfo screen_info() override {
    if (slot_ && slot_->panels) return slot_->panels->screen();
    return panels::kFallbackScreen;
  }

 private:
  // The wrapper is made at the first use of a label and kept in views_, so later calls reach the
  // same object. The returned reference stays good as more labels are added, because a std::map
  // does not move its elements.
  floating_bar::BarWindow& window(std::string_view label) {
    auto& slot = views_[std::string(label)];
    if (!slot) slot = linux_webkit::make_gtk_bar_window(windows_, label);
    return *slot;
  }

  platform::WebWindows& windows_;
  std::shared_ptr<WindowsSlot> slot_;
  std::map<std::string, std::unique_ptr<floating_bar::BarWindow>, std::less<>> views_;
};

}  // namespace

std::shared_ptr<ShortcutWindows> make_shortcut_windows(platform::WebWindows& windows,
                                                       std::shared_ptr<WindowsSlot> slot) {
  return std::make_shared<WebShortcutWindows>(windows, std::move(slot));
}

std::vector<platform::HotkeyGrab> register_shortcuts(platform::Hotkeys& hotkeys,
                                                     ShortcutDeps deps) {
  // The callback owns `deps`, so whatever the hooks captured lives as long as the callback does.
  return hotkeys.register_all({kShortcutHotkeys.begin(), kShortcutHotkeys.end()},
                              [deps = std::move(deps)](const platform::HotkeyEvent& event) {
                                handle_shortcut(deps, event);
                              });
}

void attach_shortcuts(const AppServices& services, platform::WebWindows& windows) {
  auto slot = services.shortcuts;
  // A slot that already has its hotkeys is left alone, so a second call grabs nothing twice.
  if (!slot || slot->hotkeys) return;
  ShortcutDeps deps;
  if (auto app = services.state.app) {
    deps.running = app->running();
    deps.stop_run = [app] { app->request_stop(); };
  }
  deps.quit = [] { platform::quit_ui_loop(); };
  if (auto desktop = services.screen_desktop) {
    deps.screenshot = [desktop]() -> std::optional<std::string> {
      // A failed capture becomes nullopt; its error is dropped here.
      auto shot = panels::take_screenshot_excluding_impl(desktop->panels(), desktop->screen(),
                                                         desktop->clock());
      if (!shot) return std::nullopt;
      return std::move(*shot);
    };
  }
  deps.events = services.events;
  deps.sounds = linux_pulse::make_canberra_sounds();
  deps.windows = make_shortcut_windows(windows, services.windows);
  // The hook is set only when the bar, the events and the window slot are all there. It asks the
  // slot for the window at each call, since attach_windows fills that slot only after this
  // function has returned.
  if (auto bar = services.state.floating_bar; bar && services.events && services.bar_window) {
    deps.bring_bar_back = [bar, events = services.events, slot = services.bar_window] {
      if (!bar->is_visible()) bar->set_visible(slot->window(), *events, true);
    };
  }
  // Read at each call, so services set after the grabs still receive the keys.
  deps.voice.start_ptt = [slot](std::optional<std::string> screenshot, std::string mode) {
    if (slot->voice.start_ptt) slot->voice.start_ptt(std::move(screenshot), std::move(mode));
  };
  deps.voice.stop_ptt = [slot] {
    if (slot->voice.stop_ptt) slot->voice.stop_ptt();
  };
  deps.voice.dictation_pressed = [slot] {
    if (slot->voice.dictation_pressed) slot->voice.dictation_pressed();
  };
  deps.voice.dictation_released = [slot] {
    if (slot->voice.dictation_released) slot->voice.dictation_released();
  };
  slot->hotkeys = linux_x11::make_x11_hotkeys();
  // Copied first, because `deps` is moved away on the next line and the report still needs the
  // sink.
  auto events = deps.events;
  slot->grabs = register_shortcuts(*slot->hotkeys, std::move(deps));
  // The web UI shows the chords the desktop gave, and says which it could not.
  if (events) (void)events->emit(kShortcutsChangedEvent, shortcuts_report(slot->grabs));
}

void release_shortcuts(const AppServices& services) {
  // The hotkey object stays in the slot after its grabs are released, so a later attach_shortcuts
  // returns early.
  if (services.shortcuts && services.shortcuts->hotkeys) services.shortcuts->hotkeys->release_all();
}

}  // namespace app
