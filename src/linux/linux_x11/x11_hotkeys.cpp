#include "linux_x11/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "linux_x11/desktop_services.h"
#include "linux_x11/raw_keyboard.h"
#include "linux_x11/x11_desktop.h"
#include "linux_x11/x11_held_keys.h"

namespace linux_x11 {

namespace {

constexpr std::string_view kArea = "shortcuts";
constexpr std::uint8_t kBadAccess = 10;

// A chord left out, said once in the log: "[shortcuts] cannot use Super+Alt+Space: another program
// holds it".
platform::HotkeyGrab not_grabbed(const platform::Hotkey& hotkey, platform::GrabStatus status,
                                 std::string reason) {
  std::string chord = platform::hotkey_text(hotkey);
  core::log(kArea, "cannot use {}: {}", chord, reason);
  return {hotkey, std::move(chord), status, std::move(reason)};
}

// The modifier bit (Mod1..Mod5) a key is mapped to, or 0.
unsigned modifier_of(Display* display, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned mask = 0;
  for (int index = 0; index < 8 && mask == 0; ++index) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[index * map->max_keypermod + k] == code) {
        mask = 1U << index;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// The opcode of XInput 2.1 or later (raw key events reach us whatever the grabs), when both it
// and XTest (events posted as a given keyboard) are there.
std::optional<int> key_following_opcode(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    return std::nullopt;
  int xtest_event = 0, xtest_error = 0, xtest_major = 0, xtest_minor = 0;
  if (!XTestQueryExtension(display, &xtest_event, &xtest_error, &xtest_major, &xtest_minor))
    return std::nullopt;
  return opcode;
}

KeySym keysym_of(std::string_view key) {
  if (key == "Space") return XK_space;
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + (key[0] - 'A');
  return NoSymbol;
}

class X11Hotkeys final : public platform::Hotkeys {
 public:
  explicit X11Hotkeys(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    // Holding a key then repeats as presses alone, never as a release and a new press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    detectable_repeat_ = supported == True;
    num_lock_ = modifier_of(display_, XK_Num_Lock);
    super_ = modifier_of(display_, XK_Super_L);
    if (super_ == 0) super_ = Mod4Mask;
    alt_ = modifier_of(display_, XK_Alt_L);
    if (alt_ == 0) alt_ = Mod1Mask;
    xi_opcode_ = key_following_opcode(display_);
    // A keyboard unplugged while we look at it fails a request; that must not end the program.
    adopt_x_errors(display_);
  }

  ~X11Hotkeys() override {
    release_all();
    release_x_errors(display_);
    XCloseDisplay(display_);
  }

  std::vector<platform::HotkeyGrab> register_all(std::vector<platform::Hotkey> hotkeys,
                                                 platform::HotkeyHandler handler) override {
    handler_ = std::move(handler);
    std::vector<platform::HotkeyGrab> report;
    xcb_connection_t* connection = XGetXCBConnection(display_);
    for (auto& hotkey : hotkeys) {
      const KeySym keysym = keysym_of(hotkey.key);
      const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
      if (code == 0) {
        report.push_back(not_grabbed(hotkey, platform::GrabStatus::unavailable,
                                     "the key is not on this keyboard"));
        continue;
      }
      const unsigned mods = x_modifiers(hotkey.modifiers);
      // The chord works whatever the state of Caps Lock and Num Lock.
      std::vector<unsigned> variants{mods, mods | LockMask};
      if (num_lock_ != 0) {
        variants.push_back(mods | num_lock_);
        variants.push_back(mods | LockMask | num_lock_);
      }
      std::vector<xcb_void_cookie_t> cookies;
      for (unsigned variant : variants) {
        cookies.push_back(xcb_grab_key_checked(connection, 1, root_,
                                               static_cast<std::uint16_t>(variant), code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
      bool refused = false;
      bool held_elsewhere = false;
      for (auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
          refused = true;
          held_elsewhere = held_elsewhere || error->error_code == kBadAccess;
          std::free(error);
        }
      }
      if (refused) {
        // The program never takes a chord from another program; the README says how to free it.
        for (unsigned variant : variants)
          XUngrabKey(display_, code, variant, root_);
        XFlush(display_);
        report.push_back(
            held_elsewhere
                ? not_grabbed(hotkey, platform::GrabStatus::taken, "another program holds it")
                : not_grabbed(hotkey, platform::GrabStatus::unavailable, "the desktop refused it"));
        continue;
      }
      report.push_back({hotkey, platform::hotkey_text(hotkey), platform::GrabStatus::active, {}});
      grabs_.push_back({std::move(hotkey), code, mods, std::move(variants)});
    }
    listen_through_grabs();
    XFlush(display_);
    if (watch_ == 0) {
      GIOChannel* channel = g_io_channel_unix_new(ConnectionNumber(display_));
      watch_ = g_io_add_watch(channel, G_IO_IN, &X11Hotkeys::on_readable, this);
      g_io_channel_unref(channel);
    }
    // Events read while the grabs were checked wait in the queue, not on the socket.
    drain();
    return report;
  }

  void release_all() override {
    if (watch_ != 0) {
      g_source_remove(watch_);
      watch_ = 0;
    }
    for (const auto& grab : grabs_) {
      for (unsigned variant : grab.variants)
        XUngrabKey(display_, grab.code, variant, root_);
    }
    grabs_.clear();
    held_.clear();
    through_grabs_ = false;
    stop_following();
    handler_ = nullptr;
    XFlush(display_);
  }

 private:
  struct Grab {
    platform::Hotkey hotkey;
    KeyCode code;
    unsigned mods;
    std::vector<unsigned> variants;
  };

  // The modifiers that tell chords apart; Num Lock (wherever it is mapped) and Caps Lock do not.
  unsigned relevant_modifiers() const {
    return (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
           ~num_lock_;
  }

  // Chords heard through another program's grab come as raw key events, which every client that
  // asks gets whatever the grabs. The keys down are followed from the same events, starting from
  // the server's keymap: raw events are asked for first, so no press or release slips between.
  void listen_through_grabs() {
    through_grabs_ = xi_opcode_.has_value() &&
                     std::any_of(grabs_.begin(), grabs_.end(),
                                 [](const Grab& grab) { return grab.hotkey.through_grabs; });
    if (!through_grabs_) return;
    select_raw_events();
    raw_keyboard_.read_modifier_map(display_);
    raw_keyboard_.read_keys_down(display_);
  }

  // Raw key events while a chord is heard through grabs or a freed key is followed; none else.
  void select_raw_events() {
    if (!xi_opcode_) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (through_grabs_) XISetMask(bits, XI_RawKeyPress);
    if (through_grabs_ || following_) XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, root_, &mask, 1);
  }

  unsigned x_modifiers(unsigned modifiers) const {
    unsigned mask = 0;
    if (modifiers & platform::kShift) mask |= ShiftMask;
    if (modifiers & platform::kCtrl) mask |= ControlMask;
    if (modifiers & platform::kAlt) mask |= alt_;
    if (modifiers & platform::kCmd) mask |= super_;
    return mask;
  }

  static gboolean on_readable(GIOChannel*, GIOCondition, gpointer data) {
    static_cast<X11Hotkeys*>(data)->drain();
    return G_SOURCE_CONTINUE;
  }

  void drain() {
    while (handler_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) {
        pressed(event.xkey);
      } else if (event.type == KeyRelease) {
        released(event.xkey);
      } else if (event.type == MappingNotify) {
        // The keyboard's map changed (another layout, xmodmap): modifiers may sit on other keys.
        XRefreshKeyboardMapping(&event.xmapping);
        if (through_grabs_) raw_keyboard_.read_modifier_map(display_);
      } else if (event.type == GenericEvent && xi_opcode_ &&
                 event.xcookie.extension == *xi_opcode_ &&
                 XGetEventData(display_, &event.xcookie)) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        const int type = event.xcookie.evtype;
        const auto code = static_cast<unsigned>(raw->detail);
        const int source = raw->sourceid;
        const Time time = raw->time;
        const bool repeat = (raw->flags & XIKeyRepeat) != 0;
        XFreeEventData(display_, &event.xcookie);
        if (type == XI_RawKeyPress) raw_pressed(code, time, repeat);
        if (type == XI_RawKeyRelease) raw_released(code, source, time);
      }
    }
  }

  // A chord's press through our grab. A chord heard through grabs was told already by its raw
  // press, which the server sends before the press itself: the grab's press of the same key is
  // then that one press again, and only a further press while the key is held is a repeat.
  void pressed(const XKeyEvent& key) {
    if (auto held = held_.find(key.keycode); held != held_.end()) {
      if (!held->second.seen_by_grab) {
        held->second.seen_by_grab = true;
        return;
      }
      deliver(held->second.grab, platform::KeyState::repeated, key.time);
      return;
    }
    const unsigned state = key.state & relevant_modifiers();
    for (std::size_t index = 0; index < grabs_.size(); ++index) {
      if (grabs_[index].code == key.keycode && grabs_[index].mods == state) {
        held_[key.keycode] = {index, true};
        if (grabs_[index].hotkey.frees_keyboard) free_keyboard(key.keycode);
        deliver(index, platform::KeyState::pressed, key.time);
        return;
      }
    }
  }

  // Matched by the key alone: when a modifier comes up first, the key's release arrives without it.
  void released(const XKeyEvent& key) {
    auto held = held_.find(key.keycode);
    if (held == held_.end()) return;
    if (following_ && following_->code == key.keycode && following_->posted_release) {
      // Our own release of the key, which ended the grab; the user's comes as a raw event.
      following_->posted_release = false;
      return;
    }
    if (!detectable_repeat_ && XPending(display_) > 0) {
      // Without detectable repeat a held key repeats as a release and a press at the same time.
      XEvent next;
      XPeekEvent(display_, &next);
      if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
        XNextEvent(display_, &next);
        deliver(held->second.grab, platform::KeyState::repeated, next.xkey.time);
        return;
      }
    }
    const std::size_t index = held->second.grab;
    held_.erase(held);
    if (following_ && following_->code == key.keycode) stop_following();
    deliver(index, platform::KeyState::released, key.time);
  }

  // The held key of a chord that frees the keyboard: the server is told it is up, as the keyboard
  // that holds it, which ends our grab (the keys that follow reach the app in front) and stops the
  // key's repeat (a repeat would type into the app, or grab the keyboard again). The user's real
  // release then comes as a raw event of that keyboard, which the server sends whatever the grabs.
  void free_keyboard(KeyCode code) {
    if (!xi_opcode_) return;
    stop_following();
    // Raw events are asked for before the key is let go, so no release can slip between.
    following_ = Following{code, {}, false};
    select_raw_events();
    following_.reset();
    Following following{code, {}, false};
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; devices != nullptr && i < count; ++i) {
      if (devices[i].use != XISlaveKeyboard || !devices[i].enabled) continue;
      XDevice* device = XOpenDevice(display_, static_cast<XID>(devices[i].deviceid));
      if (device == nullptr) continue;
      if (key_down(device, code)) {
        XTestFakeDeviceKeyEvent(display_, device, code, False, nullptr, 0, CurrentTime);
        // A refused release leaves the key down, and the grab then ends at the real release.
        if (!key_down(device, code)) following.sources.push_back(devices[i].deviceid);
      }
      XCloseDevice(display_, device);
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    // The first release ends the grab, and only that one comes through it.
    following.posted_release = !following.sources.empty();
    // Already up on every keyboard: the user let go before we looked, and the release that ended
    // the grab is in the queue.
    if (following.sources.empty()) {
      stop_following();
      return;
    }
    set_key_code_held(code, true);
    following_ = std::move(following);
    XFlush(display_);
  }

  bool key_down(XDevice* device, KeyCode code) {
    XDeviceState* state = XQueryDeviceState(display_, device);
    if (state == nullptr) return false;
    bool down = false;
    auto* item = state->data;
    for (int i = 0; i < state->num_classes; ++i) {
      if (item->c_class == KeyClass) {
        const auto* keys = reinterpret_cast<const XKeyState*>(item);
        down = code / 8 < 32 && (keys->keys[code / 8] & (1 << (code % 8))) != 0;
      }
      item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
    }
    XFreeDeviceState(state);
    return down;
  }

  bool heard_through_grabs(std::size_t index) const {
    return through_grabs_ && grabs_[index].hotkey.through_grabs;
  }

  // The press of a chord heard through grabs, matched against the modifiers the raw events hold
  // down (exactly: a chord with one more modifier is another chord). A press is told once,
  // however many of the two ways see it, until its key is released.
  void raw_pressed(unsigned code, Time time, bool repeat) {
    const unsigned state = raw_keyboard_.modifiers() & relevant_modifiers();
    raw_keyboard_.pressed(code);
    if (repeat || held_.contains(code)) return;
    for (std::size_t index = 0; index < grabs_.size(); ++index) {
      if (heard_through_grabs(index) && grabs_[index].code == code && grabs_[index].mods == state) {
        held_[code] = {index, false};
        deliver(index, platform::KeyState::pressed, time);
        return;
      }
    }
  }

  void raw_released(unsigned code, int source, Time time) {
    if (through_grabs_) raw_keyboard_.released(code);
    auto held = held_.find(code);
    if (following_ && following_->code == code) {
      const auto& sources = following_->sources;
      if (std::find(sources.begin(), sources.end(), source) == sources.end()) return;
      stop_following();
    } else if (held == held_.end() || !heard_through_grabs(held->second.grab)) {
      return;
    }
    // The first of the two releases ends the hold; the grab's, when it comes, finds none.
    if (held == held_.end()) return;
    const std::size_t index = held->second.grab;
    held_.erase(held);
    deliver(index, platform::KeyState::released, time);
  }

  void stop_following() {
    if (following_) set_key_code_held(following_->code, false);
    following_.reset();
    if (!xi_opcode_) return;
    select_raw_events();
    XFlush(display_);
  }

  void deliver(std::size_t index, platform::KeyState state, Time time) {
    if (!handler_) return;
    // A copy: the handler may release the grabs (before a restart).
    auto handler = handler_;
    handler({grabs_[index].hotkey, state, static_cast<std::uint32_t>(time)});
  }

  Display* display_;
  Window root_;
  bool detectable_repeat_ = false;
  unsigned num_lock_ = 0;
  unsigned super_ = 0;
  unsigned alt_ = 0;
  std::vector<Grab> grabs_;
  // A chord's key while it is down: one state whichever way its press was heard.
  struct Held {
    std::size_t grab;
    bool seen_by_grab;  // its press came through our grab too (later presses are repeats)
  };
  std::map<unsigned, Held> held_;  // key code -> its chord
  bool through_grabs_ = false;     // some chord is heard through grabs, by raw key events
  RawKeyboard raw_keyboard_;
  // The held key whose release comes as raw events, from the keyboards that held it.
  struct Following {
    unsigned code;
    std::vector<int> sources;
    bool posted_release;  // ours, still to come back through the grab
  };
  std::optional<Following> following_;
  std::optional<int> xi_opcode_;
  platform::HotkeyHandler handler_;
  guint watch_ = 0;
};

}  // namespace

bool held_chords_free_keyboard() {
  if (wayland_session() || !x11_session()) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const bool frees = key_following_opcode(display).has_value();
  XCloseDisplay(display);
  return frees;
}

std::unique_ptr<platform::Hotkeys> make_x11_hotkeys() {
  if (wayland_session()) {
    core::log(kArea, "global shortcuts are unavailable under Wayland");
    return platform::make_unavailable_hotkeys("global shortcuts need an X11 session");
  }
  Display* display = x11_session() ? XOpenDisplay(nullptr) : nullptr;
  if (display == nullptr) {
    core::log(kArea, "no X display: global shortcuts are unavailable");
    return platform::make_unavailable_hotkeys("there is no X display");
  }
  return std::make_unique<X11Hotkeys>(display);
}

}  // namespace linux_x11
