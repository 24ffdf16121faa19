// System-wide keyboard shortcuts: chords grabbed for the whole desktop, whatever app is in front,
// each reported when pressed, repeated while held, and released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Modifier bits in the program's own vocabulary: Cmd is the Command key of the chords the
// program was designed with; the desktop maps it to its own key (Super on X11).
enum HotkeyModifier : unsigned {
  kShift = 1U << 0,
  kCtrl = 1U << 1,
  kAlt = 1U << 2,
  kCmd = 1U << 3,
};

struct Hotkey {
  unsigned modifiers = 0;  // HotkeyModifier bits
  std::string key;         // a key name: one letter ("C") or "Space"
  // Once pressed, the other keys go on reaching the app in front while the chord is held (keys
  // posted then reach it too); the key does not repeat, and its release is still reported.
  bool frees_keyboard = false;
  // Heard even while another program holds the whole keyboard (a menu or a drag of the app in
  // front grabs it), when the desktop can tell: a way out must not wait for that app to let go.
  bool through_grabs = false;
  // The same chord, however it is held.
  bool operator==(const Hotkey& other) const {
    return modifiers == other.modifiers && key == other.key;
  }
};

// The chord as the desktop names its keys, which users see: Cmd is the Super key, so
// "Super+Shift+H", "Super+Alt+Space"; the modifiers in the order Super, Ctrl, Alt, Shift, then the
// key.
std::string hotkey_text(const Hotkey& hotkey);

// What became of one chord the program asked for.
enum class GrabStatus {
  active,       // grabbed: its events are reported
  taken,        // another program holds it; the program never takes it away
  unavailable,  // this desktop cannot give it (no X11 session, the key is not on the keyboard)
};

// The status as the web UI reads it: "active", "taken", "unavailable".
std::string_view grab_status_text(GrabStatus status);

struct HotkeyGrab {
  Hotkey hotkey;
  std::string chord;  // hotkey_text(hotkey)
  GrabStatus status = GrabStatus::active;
  std::string reason;  // why it is not active, e.g. "another program holds it"; empty when active
};

enum class KeyState { pressed, repeated, released };

struct HotkeyEvent {
  Hotkey hotkey;   // as registered
  KeyState state;  // a held key repeats as `repeated`, never as a second press
  // The desktop's time of the key event (X server milliseconds), which a window shown in answer
  // needs so that the window manager lets it take the focus; 0 when unknown.
  std::uint32_t time = 0;
};

using HotkeyHandler = std::function<void(const HotkeyEvent&)>;

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  // Grabs each chord for the whole desktop and reports its events to `handler` on the main
  // thread. A chord that cannot be grabbed (another program holds it) is logged once with the
  // chord and left out; the others still work. Call once, on the main thread. Returns what
  // became of each chord, in the order given.
  virtual std::vector<HotkeyGrab> register_all(std::vector<Hotkey> hotkeys,
                                               HotkeyHandler handler) = 0;
  // Lets go of every grab (before the program restarts itself); no event is reported after it.
  virtual void release_all() = 0;
};

// Grabs nothing and reports nothing: no desktop, or one that offers no global shortcuts. Every
// chord is reported unavailable with `reason`.
std::unique_ptr<Hotkeys> make_unavailable_hotkeys(std::string reason);

}  // namespace platform
