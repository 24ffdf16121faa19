#include "linux_x11/xtest_input.h"

#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "linux_x11/x11_desktop.h"
#include "linux_x11/x11_held_keys.h"
#include "linux_x11/x11_owner.h"

namespace linux_x11 {
namespace {

using namespace std::chrono_literals;
using platform::Delivery;
using platform::KeyLayout;
using platform::KeyPlace;
using platform::KeyStroke;

constexpr std::string_view kUnderOurs =
    "this program's own panel lies over the point and would take the click, so nothing was "
    "clicked; scroll the element elsewhere, or use the computer tool, which clicks through the "
    "panel";

// How long an app that does not answer pings gets to read its keys before a borrowed key code
// is given back: the app translates key codes with the mapping it holds when it reads the event.
constexpr auto kSpareHold = 60ms;
// Between the pieces of one posting, so the app reads the keys in order.
constexpr auto kKeyGap = 2ms;
// The longest wait for an app to answer the ping that tells it has read its keys.
constexpr auto kPingLimit = 1000ms;
// How long the app's window gets to take the keyboard focus before keys for it are refused.
constexpr auto kFocusLimit = 500ms;
constexpr auto kFocusPoll = 10ms;
// After the focus came: LibreOffice takes in its focus a turn of its loop after the focus event,
// and drops the keys that come before.
constexpr auto kFocusSettle = 300ms;
constexpr const char* kFocusElsewhere =
    "the keys could not reach the app's window: another window keeps the keyboard focus, so "
    "nothing was sent";

// Virtual key codes of the named keys to X key symbols.
KeySym keysym_of_code(std::uint16_t code) {
  switch (code) {
    case 36:
      return XK_Return;
    case 48:
      return XK_Tab;
    case 49:
      return XK_space;
    case 51:
      return XK_BackSpace;
    case 53:
      return XK_Escape;
    case 117:
      return XK_Delete;
    case 115:
      return XK_Home;
    case 119:
      return XK_End;
    case 116:
      return XK_Page_Up;
    case 121:
      return XK_Page_Down;
    case 123:
      return XK_Left;
    case 124:
      return XK_Right;
    case 125:
      return XK_Down;
    case 126:
      return XK_Up;
    case 122:
      return XK_F1;
    case 120:
      return XK_F2;
    case 99:
      return XK_F3;
    case 118:
      return XK_F4;
    case 96:
      return XK_F5;
    case 97:
      return XK_F6;
    case 98:
      return XK_F7;
    case 100:
      return XK_F8;
    case 101:
      return XK_F9;
    case 109:
      return XK_F10;
    case 103:
      return XK_F11;
    case 111:
      return XK_F12;
    default:
      return NoSymbol;
  }
}

class XTestInput final : public platform::ProcessInput {
 public:
  // Its X errors are counted (and dropped), so a send the server refused fails.
  explicit XTestInput(Display* display) : display_(display) { adopt_x_errors(display_); }
  ~XTestInput() override {
    release_x_errors(display_);
    XCloseDisplay(display_);
  }

  std::optional<KeyLayout> layout() override {
    std::lock_guard lock(mutex_);
    return read_layout();
  }

  core::Result<void> press(std::int32_t pid, const KeyStroke& stroke, Delivery delivery) override {
    std::lock_guard lock(mutex_);
    KeyCode keycode = 0;
    std::optional<std::uint32_t> group;
    bool shift = stroke.shift;
    if (const auto* code = std::get_if<std::uint16_t>(&stroke.key)) {
      keycode = XKeysymToKeycode(display_, keysym_of_code(*code));
    } else {
      const auto& place = std::get<KeyPlace>(stroke.key);
      keycode = static_cast<KeyCode>(place.keycode);
      group = place.group;
      shift = shift || place.level == 1;
    }
    if (keycode == 0) return core::fail("could not create a key event");
    Mods mods{stroke.control, stroke.alt, shift, stroke.super};
    if (delivery == Delivery::Background) return send_key(pid, keycode, group, mods);
    if (auto focused = focus_app(pid); !focused) return focused;
    return xtest_key(keycode, group, mods);
  }

  core::Result<void> type(std::int32_t pid, std::string_view text, Delivery delivery) override {
    std::lock_guard lock(mutex_);
    if (delivery == Delivery::Foreground) {
      if (auto focused = focus_app(pid); !focused) return focused;
    }
    return type_keys(pid, text, delivery, false);
  }

  core::Result<void> type_lifting_modifiers(std::int32_t pid, std::string_view text,
                                            std::size_t* reached) override {
    std::lock_guard lock(mutex_);
    // Putting a held modifier back after each key would race the user's own release of it: a
    // release that falls between our lift and our press leaves the modifier down for good.
    Sent sent(display_);
    for (KeyCode code : held_modifiers())
      sent.check(XTestFakeKeyEvent(display_, code, False, CurrentTime));
    if (!sent.done()) {
      if (reached != nullptr) *reached = 0;
      return core::fail("could not create a key event");
    }
    return type_keys(pid, text, Delivery::Foreground, true, reached);
  }

  core::Result<void> click(std::int32_t pid, double x, double y, int count,
                           Delivery delivery) override {
    std::lock_guard lock(mutex_);
    const int px = static_cast<int>(std::lround(x));
    const int py = static_cast<int>(std::lround(y));
    if (delivery == Delivery::Foreground) {
      const auto was = pointer_at();
      Sent sent(display_);
      sent.check(XTestFakeMotionEvent(display_, -1, px, py, CurrentTime));
      // The press goes to whatever window the server finds under the point: one of this
      // program's own (its panel floats over the apps) would take the click for itself.
      XSync(display_, False);
      if (window_is_ours(display_, window_under_pointer(display_))) {
        // A refused click leaves the pointer where the user had it.
        if (was) XTestFakeMotionEvent(display_, -1, was->first, was->second, CurrentTime);
        XSync(display_, False);
        core::log("input", "a pointer click refused: the point is under this program's window");
        return core::fail(std::string(kUnderOurs));
      }
      for (int i = 0; i < count; ++i) {
        sent.check(XTestFakeButtonEvent(display_, 1, True, CurrentTime));
        sent.check(XTestFakeButtonEvent(display_, 1, False, CurrentTime));
      }
      if (!sent.done()) return core::fail("could not create mouse event");
      return {};
    }
    auto window = window_of(pid);
    if (!window) return core::fail("no event source");
    // The deepest child of the app's window under the point, in its own coordinates.
    Window target = *window, child = 0;
    int wx = 0, wy = 0;
    Window root = DefaultRootWindow(display_);
    XTranslateCoordinates(display_, root, target, px, py, &wx, &wy, &child);
    while (child != 0) {
      Window next = child;
      XTranslateCoordinates(display_, root, next, px, py, &wx, &wy, &child);
      target = next;
    }
    Sent sent(display_);
    for (int i = 0; i < count; ++i) {
      for (bool down : {true, false}) {
        XEvent event{};
        event.xbutton.type = down ? ButtonPress : ButtonRelease;
        event.xbutton.display = display_;
        event.xbutton.window = target;
        event.xbutton.root = root;
        event.xbutton.time = CurrentTime;
        event.xbutton.x = wx;
        event.xbutton.y = wy;
        event.xbutton.x_root = px;
        event.xbutton.y_root = py;
        event.xbutton.button = Button1;
        event.xbutton.state = down ? 0 : Button1Mask;
        event.xbutton.same_screen = True;
        if (!XSendEvent(display_, target, True, down ? ButtonPressMask : ButtonReleaseMask, &event))
          return core::fail("could not create mouse event");
      }
    }
    if (!sent.done()) return core::fail("could not create mouse event");
    return {};
  }

  core::Result<void> move_pointer(double x, double y) override {
    std::lock_guard lock(mutex_);
    Sent sent(display_);
    sent.check(XTestFakeMotionEvent(display_, -1, static_cast<int>(std::lround(x)),
                                    static_cast<int>(std::lround(y)), CurrentTime));
    if (!sent.done()) return core::fail("could not create mouse event");
    return {};
  }

 private:
  // Requests sent together: the library sent every one (XTest answers 0 when it cannot), and the
  // server took them all, which an XSync shows: an error since the first one (a key code the
  // server refuses) means some did nothing.
  class Sent {
   public:
    explicit Sent(Display* display) : display_(display), errors_(x_error_count(display)) {}
    void check(int sent) { ok_ = ok_ && sent != 0; }
    bool done() {
      XSync(display_, False);
      return ok_ && x_error_count(display_) == errors_;
    }

   private:
    Display* display_;
    std::uint64_t errors_;
    bool ok_ = true;
  };

  struct Mods {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
  };

  // `lifted`: the user's held modifiers were released already and stay released.
  core::Result<void> type_keys(std::int32_t pid, std::string_view text, Delivery delivery,
                               bool lifted, std::size_t* reached = nullptr) {
    auto layout = read_layout();
    // Characters the layout has no key for borrow key codes that type nothing. Each character
    // keeps its own code for the whole text, so no code changes meaning while the app may still
    // have one of its keys to read; all of them are given back, whatever happens, once the app
    // has read every key.
    Borrowed borrowed(*this);
    std::size_t pos = 0;
    // The keys of text[0, done) were posted: what the app has when a later key fails.
    std::size_t done = 0;
    auto failed = [&](core::Result<void> failure) {
      if (reached != nullptr) *reached = done;
      return failure;
    };
    // Keys the layout has in one group are sent together, one wait for the server per run of
    // them; a key that borrows a code is sent on its own, after the run before it.
    std::vector<std::pair<KeyCode, bool>> run;  // key code, shifted
    std::optional<std::uint32_t> run_group;
    std::size_t run_start = 0;
    auto send_run = [&]() -> core::Result<void> {
      if (run.empty()) return {};
      auto sent = xtest_run(run, run_group, !lifted);
      run.clear();
      if (!sent) done = run_start;
      return sent;
    };
    while (pos < text.size()) {
      const std::size_t char_start = pos;
      done = pos;
      char32_t c = core::next_scalar(text, pos);
      if (c == U'\r') continue;
      std::optional<KeyPlace> place;
      KeySym keysym = c == U'\n' ? XK_Return : c == U'\t' ? XK_Tab : xkb_utf32_to_keysym(c);
      if (c == U'\n' || c == U'\t') {
        place = KeyPlace{XKeysymToKeycode(display_, keysym), 0, 0};
        if (layout) place->group = layout->current;
      } else if (layout && layout->current < layout->groups.size()) {
        const auto& map = layout->groups[layout->current];
        if (auto found = map.find(c); found != map.end() && found->second.level <= 1)
          place = found->second;
      }
      // A held shortcut key the server takes as up: pressing it would end the user's hold.
      if (place && key_code_held(place->keycode)) place.reset();
      if (delivery == Delivery::Foreground && place && place->keycode != 0) {
        if (!run.empty() && run_group != std::optional<std::uint32_t>(place->group)) {
          if (auto sent = send_run(); !sent) return failed(std::move(sent));
        }
        if (run.empty()) {
          run_start = done;
          run_group = place->group;
        }
        run.emplace_back(static_cast<KeyCode>(place->keycode), place->level == 1);
        continue;
      }
      if (auto sent = send_run(); !sent) return failed(std::move(sent));
      done = char_start;
      if (!place || place->keycode == 0) {
        if (keysym == NoSymbol) return failed(core::fail("could not create a key event"));
        auto code = borrowed.code_for(pid, keysym);
        if (!code) return failed(core::fail("no keyboard event source"));
        place = KeyPlace{*code, 0, 0};
      }
      Mods mods{false, false, place->level == 1, false};
      auto keycode = static_cast<KeyCode>(place->keycode);
      auto typed = delivery == Delivery::Background
                       ? send_key(pid, keycode, place->group, mods)
                       : xtest_key(keycode, place->group, mods, !lifted);
      if (!typed) return failed(std::move(typed));
    }
    done = text.size();
    if (auto sent = send_run(); !sent) return failed(std::move(sent));
    auto given = borrowed.give_back(pid);
    if (!given && reached != nullptr) *reached = text.size();
    return given;
  }

  std::optional<KeyLayout> read_layout() {
    XkbDescPtr xkb = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (xkb == nullptr) return std::nullopt;
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    KeyLayout layout;
    layout.current = state.group;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
      const int groups = XkbKeyNumGroups(xkb, keycode);
      for (int group = 0; group < groups; ++group) {
        const int levels = XkbKeyGroupWidth(xkb, keycode, group);
        for (int level = 0; level < std::min(levels, 2); ++level) {
          KeySym keysym = XkbKeySymEntry(xkb, keycode, level, group);
          if (keysym == NoSymbol) continue;
          char32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
          if (c < 0x20 || (c >= 0x7f && c < 0xa0)) continue;
          layout.add(static_cast<std::uint32_t>(group), c, static_cast<std::uint32_t>(keycode),
                     static_cast<std::uint32_t>(level));
        }
      }
    }
    // A group the current one does not list (fewer groups on some keys) still exists.
    if (layout.groups.size() <= layout.current) layout.groups.resize(layout.current + 1);
    XkbFreeKeyboard(xkb, 0, True);
    return layout;
  }

  // The key codes of the modifiers the user holds down now.
  std::vector<KeyCode> held_modifiers() {
    std::vector<KeyCode> held;
    char keys[32];
    XQueryKeymap(display_, keys);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      KeyCode code = map->modifiermap[i];
      // Lock (Caps Lock) is a locked state, not a held key.
      if (code == 0 || i / map->max_keypermod == LockMapIndex) continue;
      if (keys[code / 8] & (1 << (code % 8))) held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
  }

  // Sends keys through XTest on a keyboard made plain for them: the user's held modifiers lifted
  // (when asked), Caps Lock released and the layout group switched for keys of another group; all
  // of it is put back before returning, whatever happened to the keys.
  template <class SendKeys>
  core::Result<void> on_plain_keyboard(std::optional<std::uint32_t> group, bool lift_held,
                                       SendKeys send_keys) {
    std::vector<KeyCode> held;
    if (lift_held) held = held_modifiers();
    Sent sent(display_);
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    const bool caps = state.locked_mods & LockMask;
    for (KeyCode code : held)
      sent.check(XTestFakeKeyEvent(display_, code, False, CurrentTime));
    if (caps) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
    const bool switch_group = group && *group != state.locked_group;
    if (switch_group) XkbLockGroup(display_, XkbUseCoreKbd, *group);
    send_keys(sent);
    const bool delivered = sent.done();
    std::this_thread::sleep_for(kKeyGap);
    if (switch_group) XkbLockGroup(display_, XkbUseCoreKbd, state.locked_group);
    if (caps) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
    // The user's modifiers go back whatever happened to the keys.
    for (KeyCode code : held)
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XSync(display_, False);
    if (!delivered) return core::fail("could not create a key event");
    return {};
  }

  // One key with exactly the wanted modifiers.
  core::Result<void> xtest_key(KeyCode keycode, std::optional<std::uint32_t> group, Mods mods,
                               bool lift_held = true) {
    return on_plain_keyboard(group, lift_held, [&](Sent& sent) {
      std::vector<KeyCode> pressed;
      auto modifier = [&](bool on, KeySym keysym) {
        if (!on) return;
        KeyCode code = XKeysymToKeycode(display_, keysym);
        if (code == 0) return;
        sent.check(XTestFakeKeyEvent(display_, code, True, CurrentTime));
        pressed.push_back(code);
      };
      modifier(mods.control, XK_Control_L);
      modifier(mods.alt, XK_Alt_L);
      modifier(mods.shift, XK_Shift_L);
      modifier(mods.super, XK_Super_L);
      sent.check(XTestFakeKeyEvent(display_, keycode, True, CurrentTime));
      sent.check(XTestFakeKeyEvent(display_, keycode, False, CurrentTime));
      for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
        sent.check(XTestFakeKeyEvent(display_, *it, False, CurrentTime));
    });
  }

  // Keys of one group typed back to back, Shift held for the shifted ones.
  core::Result<void> xtest_run(std::span<const std::pair<KeyCode, bool>> keys,
                               std::optional<std::uint32_t> group, bool lift_held) {
    return on_plain_keyboard(group, lift_held, [&](Sent& sent) {
      const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
      for (auto [keycode, shifted] : keys) {
        if (shifted && shift != 0)
          sent.check(XTestFakeKeyEvent(display_, shift, True, CurrentTime));
        sent.check(XTestFakeKeyEvent(display_, keycode, True, CurrentTime));
        sent.check(XTestFakeKeyEvent(display_, keycode, False, CurrentTime));
        if (shifted && shift != 0)
          sent.check(XTestFakeKeyEvent(display_, shift, False, CurrentTime));
      }
    });
  }

  std::optional<std::pair<int, int>> pointer_at() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy,
                       &mask))
      return std::nullopt;
    return std::pair(rx, ry);
  }

  // The process of the window that has the keyboard focus (or of its nearest ancestor that
  // names one); 0 when none does.
  long focus_pid() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    Window root = DefaultRootWindow(display_);
    for (int depth = 0; focus != None && focus != PointerRoot && focus != root && depth < 16;
         ++depth) {
      if (long pid = window_pid(display_, focus); pid > 0) return pid;
      Window parent = 0;
      (void)window_children(display_, focus, &parent);
      focus = parent;
    }
    return 0;
  }

  // Keys through the shared input stream go to whichever window has the keyboard focus; for an
  // app (a pid) that must be a window of its own. The program's own window may hold the focus
  // while the window manager names the app active (the user typed the task into our bar): the
  // app's window is given the focus, and when it does not take it nothing is sent. A pid of 0
  // (the computer tool's keys) goes wherever the focus is.
  core::Result<void> focus_app(std::int32_t pid) {
    if (pid <= 0) return {};
    XSync(display_, False);
    if (focus_pid() == pid) return {};
    auto window = window_of(pid);
    if (window) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = *window;
      event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // from a pager: the window manager obeys at once
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, DefaultRootWindow(display_), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
      XSetInputFocus(display_, *window, RevertToParent, CurrentTime);
      const auto deadline = std::chrono::steady_clock::now() + kFocusLimit;
      for (;;) {
        XSync(display_, False);
        if (focus_pid() == pid) {
          wait_for_app(pid);
          std::this_thread::sleep_for(kFocusSettle);
          return {};
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kFocusPoll);
      }
    }
    core::log("ax", "keys for process {} refused: the keyboard focus stays on another window", pid);
    return core::fail(kFocusElsewhere);
  }

  std::optional<Window> window_of(std::int32_t pid) {
    Window root = DefaultRootWindow(display_);
    Atom list_atom = XInternAtom(display_, "_NET_CLIENT_LIST", False);
    Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root, list_atom, 0, 4096, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr)
      return std::nullopt;
    std::vector<Window> windows(reinterpret_cast<Window*>(data),
                                reinterpret_cast<Window*>(data) + count);
    XFree(data);
    // The most recently mapped window of the app comes last in the list.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      unsigned char* value = nullptr;
      if (XGetWindowProperty(display_, *it, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                             &count, &after, &value) == Success &&
          value != nullptr) {
        long owner = *reinterpret_cast<long*>(value);
        XFree(value);
        if (owner == pid) return *it;
      }
    }
    return std::nullopt;
  }

  // A key event sent to the app's window alone; the modifiers and the group travel in its state.
  core::Result<void> send_key(std::int32_t pid, KeyCode keycode, std::optional<std::uint32_t> group,
                              Mods mods) {
    auto window = window_of(pid);
    if (!window) return core::fail("no keyboard event source");
    unsigned int state = 0;
    if (mods.control) state |= ControlMask;
    if (mods.alt) state |= Mod1Mask;
    if (mods.shift) state |= ShiftMask;
    if (mods.super) state |= Mod4Mask;
    if (group) state |= XkbBuildCoreState(0, static_cast<int>(*group));
    Sent sent(display_);
    for (bool down : {true, false}) {
      XEvent event{};
      event.xkey.type = down ? KeyPress : KeyRelease;
      event.xkey.display = display_;
      event.xkey.window = *window;
      event.xkey.root = DefaultRootWindow(display_);
      event.xkey.time = CurrentTime;
      event.xkey.state = state;
      event.xkey.keycode = keycode;
      event.xkey.same_screen = True;
      if (!XSendEvent(display_, *window, True, down ? KeyPressMask : KeyReleaseMask, &event))
        return core::fail("could not create a key event");
    }
    if (!sent.done()) return core::fail("could not create a key event");
    return {};
  }

  // Key codes that type nothing, borrowed for characters the layout has no key for.
  std::vector<KeyCode> spare_keycodes() {
    std::vector<KeyCode> out;
    int low = 0, high = 0;
    XDisplayKeycodes(display_, &low, &high);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &per);
    if (map == nullptr) return out;
    for (int code = high; code >= low; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i)
        if (map[(code - low) * per + i] != NoSymbol) empty = false;
      if (empty) out.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    return out;
  }

  // Waits until the app has read every event sent to it so far: the window manager's ping
  // (_NET_WM_PING) comes back only after the app has handled the events queued before it, keys
  // included. An app that does not answer pings gets a fixed pause instead.
  void wait_for_app(std::int32_t pid) {
    auto window = window_of(pid);
    Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    bool pings = false;
    if (window) {
      Atom* list = nullptr;
      int count = 0;
      if (XGetWMProtocols(display_, *window, &list, &count)) {
        pings = std::find(list, list + count, ping) != list + count;
        XFree(list);
      }
    }
    if (!pings) {
      XSync(display_, False);
      std::this_thread::sleep_for(kSpareHold);
      return;
    }
    Window root = DefaultRootWindow(display_);
    const long stamp = static_cast<long>(++ping_stamp_);
    XSelectInput(display_, root, SubstructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(*window);
    XSendEvent(display_, *window, False, NoEventMask, &event);
    XSync(display_, False);
    const auto deadline = std::chrono::steady_clock::now() + kPingLimit;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
      while (!answered && XPending(display_) > 0) {
        XEvent got{};
        XNextEvent(display_, &got);
        answered = got.type == ClientMessage && got.xclient.message_type == protocols &&
                   static_cast<Atom>(got.xclient.data.l[0]) == ping &&
                   got.xclient.data.l[1] == stamp;
      }
      if (!answered) std::this_thread::sleep_for(1ms);
    }
    XSelectInput(display_, root, NoEventMask);
    XSync(display_, True);  // drops the window manager's traffic seen meanwhile
  }

  // The key codes one typing borrows; given back at the latest when it ends.
  class Borrowed {
   public:
    explicit Borrowed(XTestInput& input) : input_(input) {}
    ~Borrowed() { restore(); }

    std::optional<std::uint32_t> code_for(std::int32_t pid, KeySym keysym) {
      if (auto found = codes_.find(keysym); found != codes_.end()) return found->second;
      if (!listed_) {
        free_ = input_.spare_keycodes();
        listed_ = true;
      }
      if (free_.empty()) {
        // Every spare code is in use: the app reads what it has been sent, then they are free.
        if (codes_.empty()) return std::nullopt;
        if (!give_back(pid)) return std::nullopt;
      }
      KeyCode code = free_.back();
      free_.pop_back();
      KeySym symbols[2] = {keysym, keysym};
      XChangeKeyboardMapping(input_.display_, code, 2, symbols, 1);
      XSync(input_.display_, False);
      codes_[keysym] = code;
      return code;
    }

    core::Result<void> give_back(std::int32_t pid) {
      if (codes_.empty()) return {};
      input_.wait_for_app(pid);
      restore();
      return {};
    }

   private:
    void restore() {
      for (auto [keysym, code] : codes_) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(input_.display_, code, 2, none, 1);
        free_.push_back(code);
      }
      if (!codes_.empty()) XSync(input_.display_, False);
      codes_.clear();
    }

    XTestInput& input_;
    std::vector<KeyCode> free_;
    bool listed_ = false;
    std::unordered_map<KeySym, KeyCode> codes_;
  };

  Display* display_;
  std::mutex mutex_;
  unsigned long ping_stamp_ = 0;
};

class NoInput final : public platform::ProcessInput {
 public:
  std::optional<KeyLayout> layout() override { return std::nullopt; }
  core::Result<void> press(std::int32_t, const KeyStroke&, Delivery) override {
    return core::fail("no keyboard event source");
  }
  core::Result<void> type(std::int32_t, std::string_view, Delivery) override {
    return core::fail("no keyboard event source");
  }
  core::Result<void> click(std::int32_t, double, double, int, Delivery) override {
    return core::fail("no event source");
  }
  core::Result<void> move_pointer(double, double) override { return core::fail("no event source"); }
};

}  // namespace

std::unique_ptr<platform::ProcessInput> make_xtest_input() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::make_unique<NoInput>();
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    core::log("ax", "the X server has no XTest: keys cannot be sent to apps");
    XCloseDisplay(display);
    return std::make_unique<NoInput>();
  }
  return std::make_unique<XTestInput>(display);
}

}  // namespace linux_x11
