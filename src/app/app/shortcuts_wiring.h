// The shortcuts as the program runs them: the desktop's grabs, its sounds, the program's windows,
// the running flag and the way out, put together once the windows exist.
#pragma once

#include <memory>
#include <vector>

#include "app/panel_commands.h"
#include "app/shortcuts.h"
#include "platform/hotkeys.h"
#include "platform/web_windows.h"

namespace app {

struct AppServices;

// What the shortcuts keep for the program's life.
struct ShortcutSlot {
  // The voice and dictation services the shortcuts call; the stand-ins until they are set.
  VoiceHooks voice = unavailable_voice_hooks();
  std::unique_ptr<platform::Hotkeys> hotkeys;
  // What the desktop gave of each chord; empty until the grabs were made. Main thread only.
  std::vector<platform::HotkeyGrab> grabs;
};

// The program's windows as the shortcuts place and show them (a window is a panel once it
// exists), on the screen of the panels in `slot`. `windows` must outlive it.
std::shared_ptr<ShortcutWindows> make_shortcut_windows(platform::WebWindows& windows,
                                                       std::shared_ptr<WindowsSlot> slot);

// Grabs the seven chords in their order and hands every event to handle_shortcut with `deps`.
// Main thread. Returns what became of each chord.
std::vector<platform::HotkeyGrab> register_shortcuts(platform::Hotkeys& hotkeys, ShortcutDeps deps);

// Once the windows exist, on the main thread: the desktop's grabs with the services' running
// flag, the voice hooks of the slot, the screenshots without the program's windows, the sounds,
// and the main loop's end for quit.
void attach_shortcuts(const AppServices& services, platform::WebWindows& windows);

// Lets go of the grabs (before the program restarts itself).
void release_shortcuts(const AppServices& services);

}  // namespace app
