// The program's seven system-wide shortcuts and their one handler: hold-to-talk in either run
// mode, hold-to-dictate, help with a screenshot, the spotlight prompt, stop and quit. The handler
// turns each key event into log lines, sounds, panel moves, events for the windows and calls into
// the voice and dictation services, all on the main thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_sink.h"
#include "core/json.h"
#include "panels/placement.h"
#include "platform/hotkeys.h"
#include "platform/sounds.h"

namespace app {

inline constexpr std::string_view kPttRecordingEvent = "ptt:recording";
inline constexpr std::string_view kHotkeyHelpEvent = "hotkey-help";
inline constexpr std::string_view kHotkeySpotlightEvent = "hotkey-spotlight";

inline constexpr std::string_view kPttReleasedLine = "released - stopping recording";
inline constexpr std::string_view kSpotlightLine = "Spotlight mode triggered";
inline constexpr std::string_view kStopLine = "Stop requested via shortcut";
inline constexpr std::string_view kQuitLine = "Quit requested via shortcut";

// The voice panel's size, in points, while it shows a hold-to-talk recording.
inline constexpr int kVoicePanelSize = 300;

// The chords in the order they are registered. They take nothing from other programs: every one
// holds Super, which the stock desktops, terminals and browsers leave free in these chords (the
// terminals' copy and the browsers' inspector are Ctrl+Shift+C, the window menu is Alt+Space, and
// GNOME switches input sources back on Super+Shift+Space, so the prompt is Super+Ctrl+Space).
inline const std::array<platform::Hotkey, 7> kShortcutHotkeys = {{
    {platform::kCmd | platform::kShift, "H"},  // help with a screenshot
    // Stop the running task, heard even while the app the run works in holds the keyboard.
    {platform::kCmd | platform::kShift, "S", false, true},
    {platform::kCmd | platform::kShift, "Q"},          // quit
    {platform::kCmd | platform::kCtrl, "Space"},       // the spotlight prompt
    {platform::kCmd | platform::kCtrl, "C"},           // hold to talk, computer mode
    {platform::kCmd | platform::kCtrl, "B"},           // hold to talk, browser mode
    {platform::kCmd | platform::kAlt, "Space", true},  // hold to dictate, typing into the app
}};

// What each chord of kShortcutHotkeys does, in the same order, as the web UI names it.
inline constexpr std::array<std::string_view, 7> kShortcutActions = {
    "help", "stop", "quit", "spotlight", "talk_computer", "talk_browser", "dictate"};

// Sent when the desktop has answered the grabs, with the shortcuts_report.
inline constexpr std::string_view kShortcutsChangedEvent = "shortcuts:changed";

// The chords as the desktop gave them, for the web UI's badges and help:
// {"shortcuts":[{"action":"stop","chord":"Super+Shift+S","status":"active","reason":""},…]} in
// the order of kShortcutActions. Before the grabs (`grabs` empty) each is "pending".
core::OrderedJson shortcuts_report(const std::vector<platform::HotkeyGrab>& grabs);

// The main screen: the panels' one screen model (its size in points, pixels per point, and its
// origin on the desktop), so that the voice panel opens on the same monitor as every panel.
using ScreenInfo = panels::ScreenInfo;

// Where the voice panel goes on that screen, in physical pixels: centred, the fraction dropped.
std::pair<int, int> voice_panel_position(const ScreenInfo& screen);

// The windows the shortcuts place and show, by label ("voice", "main"). Main thread only.
class ShortcutWindows {
 public:
  virtual ~ShortcutWindows() = default;
  virtual bool window_exists(std::string_view label) = 0;
  virtual void set_size(std::string_view label, int width, int height) = 0;  // points
  virtual void set_position(std::string_view label, int x, int y) = 0;       // physical pixels
  // Whether the window became a panel (only panels are shown here).
  virtual bool has_panel(std::string_view label) = 0;
  // Shown above the other windows without taking the focus from the app in front.
  virtual void show_panel(std::string_view label) = 0;
  // Shown in front with the keyboard focus, as asked for by a key pressed at `time`.
  virtual void present_panel(std::string_view label, std::uint32_t time) = 0;
  virtual ScreenInfo screen_info() = 0;
};

// The voice and dictation services as the shortcuts reach them. The push-to-talk calls hand
// their work to the runtime and return at once; the dictation calls run in place.
struct VoiceHooks {
  std::function<void(std::optional<std::string> screenshot, std::string mode)> start_ptt;
  std::function<void()> stop_ptt;
  std::function<void()> dictation_pressed;
  std::function<void()> dictation_released;
};

// Stand-ins while this build has no voice services: each logs once that it is unavailable.
VoiceHooks unavailable_voice_hooks();

struct ShortcutDeps {
  // The running flag of AppState, and how a stop reaches the run (clears the flag).
  std::shared_ptr<std::atomic<bool>> running;
  std::function<void()> stop_run;
  std::function<void()> quit;  // asks the application to exit with status 0
  // The whole main screen without the program's own windows, or none when the capture failed.
  std::function<std::optional<std::string>()> screenshot;
  std::shared_ptr<bridge::EventSink> events;
  std::shared_ptr<platform::Sounds> sounds;
  std::shared_ptr<ShortcutWindows> windows;  // null before the windows exist
  // Switches the floating bar on when it is off: the prompt's chord is a way to bring a hidden bar
  // back, as the bar's hide button and the settings say.
  std::function<void()> bring_bar_back;
  VoiceHooks voice;
};

// Every press, repeat and release of a registered chord, on the main thread. A held key's
// repeats do nothing: holding a hold-to-talk key starts one recording. Never fails outwards.
void handle_shortcut(const ShortcutDeps& deps, const platform::HotkeyEvent& event);

// The sound that marks a help screenshot; returns at once.
void trigger_screen_flash(platform::Sounds& sounds);

}  // namespace app
