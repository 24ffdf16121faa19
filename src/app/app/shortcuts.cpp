/*
 * Turns each key event of a registered chord into the program's reaction. `handle_shortcut` finds
 * the chord in a table of bindings and calls the function for its action, which reaches sounds,
 * windows, events and voice services through ShortcutDeps. Each of these is tested before use, so
 * a missing one costs only its own step. The same list of chords also feeds the report that tells
 * the web UI how each grab turned out.
 */
#include "app/shortcuts.h"

#include <algorithm>

#include <cmath>
#include <utility>

#include "app/events.h"
#include "core/log.h"
#include "core/unavailable.h"

namespace app {

namespace {

enum class Action { talk_computer, talk_browser, dictate, help, spotlight, stop, quit };

struct Binding {
  // Taken by index from kShortcutHotkeys, whose order differs from this table's. Index 4, for
  // example, is Super+Ctrl+C, talking in computer mode. Reordering that list means changing the
  // indexes here and the names in kShortcutActions as well.
  platform::Hotkey hotkey;
  Action action;
  bool on_release;  // whether a release does something too
};

// Told apart in this order; the single-press shortcuts only on a press.
const std::array<Binding, 7> kBindings = {{
    {kShortcutHotkeys[4], Action::talk_computer, true},
    {kShortcutHotkeys[5], Action::talk_browser, true},
    {kShortcutHotkeys[6], Action::dictate, true},
    {kShortcutHotkeys[0], Action::help, false},
    {kShortcutHotkeys[3], Action::spotlight, false},
    {kShortcutHotkeys[1], Action::stop, false},
    {kShortcutHotkeys[2], Action::quit, false},
}};

void emit(const ShortcutDeps& deps, std::string_view event, std::string payload) {
  // A window that cannot be reached misses the event; the shortcut still does the rest.
  if (deps.events) (void)deps.events->emit(event, std::move(payload));
}

void play(const ShortcutDeps& deps, platform::Sound sound) {
  if (deps.sounds) deps.sounds->play(sound);
}

std::optional<std::string> take_screenshot(const ShortcutDeps& deps) {
  // No capture hook and a failed capture look the same to the callers: both give nullopt.
  return deps.screenshot ? deps.screenshot() : std::nullopt;
}

void talk_pressed(const ShortcutDeps& deps, std::string_view mode) {
  core::log("ptt", "pressed - starting recording (mode: {})", mode);
  std::optional<std::string> screenshot;
  // Only computer mode takes a screenshot, and does so before the sound and the panel, so it shows
  // the screen as it was at the key press. In browser mode the event carries null.
  if (mode == "computer") screenshot = take_screenshot(deps);
  play(deps, platform::Sound::recording_started);
  if (auto* windows = deps.windows.get()) {
    if (windows->window_exists("voice")) {
      windows->set_size("voice", kVoicePanelSize, kVoicePanelSize);
      const auto [x, y] = voice_panel_position(windows->screen_info());
      windows->set_position("voice", x, y);
    }
    // A window that has not become a panel is sized and placed above but not shown.
    if (windows->has_panel("voice")) windows->show_panel("voice");
  }
  // Built before the hook call below, which moves `screenshot` away. The session number sent from
  // here is 0.
  emit(deps, kPttRecordingEvent, core::to_json_text(ptt_recording_started(screenshot, mode, 0)));
  if (deps.voice.start_ptt) deps.voice.start_ptt(std::move(screenshot), std::string(mode));
}

void talk_released(const ShortcutDeps& deps) {
  core::log("ptt", "{}", kPttReleasedLine);
  play(deps, platform::Sound::recording_stopped);
  if (deps.voice.stop_ptt) deps.voice.stop_ptt();
}

void help(const ShortcutDeps& deps) {
  auto screenshot = take_screenshot(deps);
  if (deps.sounds) trigger_screen_flash(*deps.sounds);
  // Sent even when the capture failed, so the windows still hear of the key press.
  emit(deps, kHotkeyHelpEvent, core::to_json_text(hotkey_help_event(screenshot)));
}

void spotlight(const ShortcutDeps& deps, std::uint32_t time) {
  core::log("app", "{}", kSpotlightLine);
  // The payload is JSON text, so an event without data carries the word null and not an empty
  // string.
  emit(deps, kHotkeySpotlightEvent, "null");
  if (deps.windows && deps.windows->has_panel("main")) deps.windows->present_panel("main", time);
  // After the panel is up, so that switching the bar on does not first show it at its own place.
  if (deps.bring_bar_back) deps.bring_bar_back();
}

void stop(const ShortcutDeps& deps) {
  // With no run in progress the press does nothing and leaves no log line.
  if (!deps.running || !deps.running->load(std::memory_order_acquire)) return;
  if (deps.stop_run) {
    deps.stop_run();
  } else {
    // Without a stop hook the flag is cleared directly; with one, clearing it is the hook's part.
    deps.running->store(false, std::memory_order_release);
  }
  core::log("app", "{}", kStopLine);
}

void quit(const ShortcutDeps& deps) {
  core::log("app", "{}", kQuitLine);
  if (deps.quit) deps.quit();
}

// A hook that says once that its service is missing, then stays quiet.
std::function<void()> unavailable_once(std::string_view what) {
  // Copying a std::function copies its captures, so the flag is shared: all copies of one hook
  // together log a single line.
  auto said = std::make_shared<std::atomic<bool>>(false);
  return [said, what = std::string(what)] {
    // `exchange` returns the old value: false on the first call, which logs, and true on every
    // later one.
    if (!said->exchange(true)) core::log("shortcuts", "{}", core::unavailable(what));
  };
}

}  // namespace

std::pair<int, int> voice_panel_position(const ScreenInfo& screen) {
  const auto at = panels::voice_position(screen);
  return {at.x, at.y};
}

VoiceHooks unavailable_voice_hooks() {
  auto ptt_start = unavailable_once("push-to-talk");
  auto dictation = unavailable_once("dictation");
  // The two release hooks do nothing, as the press before them has already logged the missing
  // service.
  return {[ptt_start](std::optional<std::string>, std::string) { ptt_start(); }, [] {}, dictation,
          [] {}};
}

void handle_shortcut(const ShortcutDeps& deps, const platform::HotkeyEvent& event) {
  if (event.state == platform::KeyState::repeated) return;
  const bool pressed = event.state == platform::KeyState::pressed;
  // A chord that is not in the table runs off the end of the loop and has no effect.
  for (const auto& binding : kBindings) {
    if (binding.hotkey != event.hotkey) continue;
    // The chord has been found, so the search ends here: the release of a single-press shortcut
    // must not act a second time.
    if (!pressed && !binding.on_release) return;
    switch (binding.action) {
      case Action::talk_computer:
      case Action::talk_browser:
        if (pressed) {
          // `talk_pressed` compares this text with "computer" to decide on the screenshot, so the
          // two spellings must agree.
          talk_pressed(deps, binding.action == Action::talk_computer ? "computer" : "browser");
        } else {
          talk_released(deps);
        }
        return;
      case Action::dictate: {
        const auto& hook = pressed ? deps.voice.dictation_pressed : deps.voice.dictation_released;
        if (hook) hook();
        return;
      }
      case Action::help:
        help(deps);
        return;
      case Action::spotlight:
        spotlight(deps, event.time);
        return;
      case Action::stop:
        stop(deps);
        return;
      case Action::quit:
        quit(deps);
        return;
    }
  }
}

core::OrderedJson shortcuts_report(const std::vector<platform::HotkeyGrab>& grabs) {
  core::OrderedJson list = core::OrderedJson::array();
  for (std::size_t i = 0; i < kShortcutHotkeys.size(); ++i) {
    // Matched by chord and not by position, so the grabs may come in another order or be
    // incomplete. With only the stop chord's grab present, the report still has seven entries, six
    // of them "pending".
    const auto grab = std::find_if(grabs.begin(), grabs.end(),
                                   [&](const auto& g) { return g.hotkey == kShortcutHotkeys[i]; });
    core::OrderedJson entry;
    entry["action"] = kShortcutActions[i];
    entry["chord"] = platform::hotkey_text(kShortcutHotkeys[i]);
    entry["status"] = grab == grabs.end() ? "pending" : platform::grab_status_text(grab->status);
    entry["reason"] = grab == grabs.end() ? "" : grab->reason;
    list.push_back(std::move(entry));
  }
  core::OrderedJson report;
  report["shortcuts"] = std::move(list);
  return report;
}

void trigger_screen_flash(platform::Sounds& sounds) {
  sounds.play(platform::Sound::screenshot);
}

}  // namespace app
