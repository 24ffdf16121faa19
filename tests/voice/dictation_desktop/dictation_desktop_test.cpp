// Dictated text reaching a real GTK entry through XTest and the X11 clipboard: live typing while
// a modifier of the dictation key is held, and while the dictation chord itself is held under
// the program's grab; the texts typed or pasted at release, the rest pasted after a typed prefix
// with our copy of the whole text put back, and a focus move that stops live typing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/text.h"
#include "dictation_inject/inserter.h"
#include "linux_x11/desktop_services.h"
#include "linux_x11/synthetic_input.h"
#include "linux_x11/x11_clipboard.h"
#include "linux_x11/x11_hotkeys.h"
#include "platform/hotkeys.h"
#include "rt/runtime.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "support/shell_terminal.h"
#include "support/source_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dictation_inject::ReleaseAction;
using Kind = ReleaseAction::Kind;

int run(const std::string& command) {
  return std::system(command.c_str());
}

// The fixture's window filling the screen, with the entry "Grid note" in its bottom right quarter;
// every change of the entry is a line "entry Grid note: <text>" in a file.
class GridFixture {
 public:
  GridFixture(fs::path dir, const char* mode) : out_(dir / (std::string(mode + 2) + ".out")) {
    pid_ = test::start_child(
        {.argv = {test::kAxFixture, mode}, .output = out_, .errors_to_output = false});
  }
  ~GridFixture() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::vector<std::string> lines() const {
    std::ifstream in(out_);
    std::vector<std::string> out;
    for (std::string got; std::getline(in, got);)
      out.push_back(got);
    return out;
  }
  bool reports(const std::string& line) const {
    return test::wait_until(
        [&] {
          auto all = lines();
          return std::find(all.begin(), all.end(), line) != all.end();
        },
        20s, 20ms);
  }
  // The entry's text as its last change left it.
  std::string entry() const {
    std::string text;
    for (const auto& line : lines())
      if (line.starts_with("entry Grid note: ")) text = line.substr(17);
    return text;
  }
  std::size_t changes_since(std::size_t from) const {
    auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin() + static_cast<long>(from), all.end(),
                      [](const std::string& l) { return l.starts_with("entry Grid note: "); }));
  }
  pid_t pid() const { return pid_; }

 private:
  fs::path out_;
  pid_t pid_ = 0;
};

// Every key symbol of every key code, and which keys are down.
std::vector<KeySym> keyboard_mapping(Display* display) {
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(display, &low, &high);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
  std::vector<KeySym> out(map, map + (high - low + 1) * per);
  XFree(map);
  return out;
}

int keys_down(Display* display) {
  char keys[32];
  XQueryKeymap(display, keys);
  int down = 0;
  for (char k : keys)
    down += __builtin_popcount(static_cast<unsigned char>(k));
  return down;
}

class DictationDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/dictation-desktop-XXXXXX";
    dir_ = ::mkdtemp(pattern.data());
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    auto services =
        std::make_shared<linux_x11::DesktopServices>(linux_x11::make_desktop_services());
    desktop_.workspace = std::shared_ptr<platform::Workspace>(services, services->workspace.get());
    desktop_.input = std::shared_ptr<platform::ProcessInput>(services, services->input.get());
    desktop_.clipboard = linux_x11::make_x11_clipboard();
    desktop_.input_trusted = linux_x11::synthetic_input_available;
    desktop_.runtime = &runtime_;
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
    fs::remove_all(dir_);
  }

  // The grid is up and its entry has the keyboard focus.
  void focus_entry(GridFixture& grid) {
    ASSERT_TRUE(grid.reports("grid shown"));
    const int w = DisplayWidth(display_, DefaultScreen(display_));
    const int h = DisplayHeight(display_, DefaultScreen(display_));
    ASSERT_EQ(run("xdotool mousemove " + std::to_string(w * 3 / 4) + " " +
                  std::to_string(h * 3 / 4) + " click 1"),
              0);
    ASSERT_TRUE(grid.reports("focus Grid note"));
  }

  void clear_entry(GridFixture& grid) {
    ASSERT_EQ(run("xdotool key ctrl+a BackSpace"), 0);
    ASSERT_TRUE(test::wait_until([&] { return grid.entry().empty(); }, 20s, 20ms));
  }

  rt::Runtime runtime_{{1, 4}};
  fs::path dir_;
  Display* display_ = nullptr;
  dictation_inject::Desktop desktop_;
};

const std::string kFinal = "Héllo wörld, \"quoted\" C:\\path 😀 done";

// The dictation key's Alt is down while the words arrive: the entry gets them as plain text (an
// Alt+letter would be taken as an accelerator and type nothing), and whenever the user lets go of
// Alt, during the typing or after it, no key stays down and every borrowed key code is back.
TEST_F(DictationDesktop, LiveTypingWhileTheDictationKeyIsHeld) {
  ASSERT_TRUE(linux_x11::synthetic_input_available());
  GridFixture grid(dir_, "--grid");
  focus_entry(grid);
  const auto mapping = keyboard_mapping(display_);
  ASSERT_EQ(run("xdotool keydown alt"), 0);
  auto target = dictation_inject::frontmost_target(*desktop_.workspace);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->pid, grid.pid());
  auto inserter = dictation_inject::RealtimeInserter::create(desktop_, target);

  rt::block_on(runtime_, inserter->commit("Héllo"));
  EXPECT_TRUE(grid.reports("entry Grid note: Héllo")) << grid.entry();
  // The user lets go of Alt while the rest is being typed.
  inserter->on_committed(kFinal);
  ASSERT_EQ(run("xdotool keyup alt"), 0);
  EXPECT_EQ(rt::block_on(runtime_, inserter->release_action(kFinal)),
            (ReleaseAction{Kind::AlreadyTyped, ""}));
  EXPECT_TRUE(grid.reports("entry Grid note: " + kFinal)) << grid.entry();
  EXPECT_EQ(keys_down(display_), 0);
  EXPECT_EQ(keyboard_mapping(display_), mapping);
}

// Runs the main loop for `span` of real time, or until `done` holds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds span) {
  const auto deadline = std::chrono::steady_clock::now() + span;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The window manager of the test desktop without its own Alt+Space binding, once per process.
void use_window_manager_without_alt_space(Display* display) {
  static bool started = false;
  if (started) return;
  started = true;
  const auto check = [] {
    return test::run_command("xprop -root -notype _NET_SUPPORTING_WM_CHECK").output;
  };
  const std::string before = check();
  const std::string config = test::source_dir() + "/tests/app/shortcuts_desktop/openbox-free.xml";
  test::start_child({.argv = {"openbox", "--replace", "--sm-disable", "--config-file", config}});
  ASSERT_TRUE(test::wait_until(
      [&] {
        const std::string now = check();
        return now != before && now.find("window id") != std::string::npos;
      },
      20s, 20ms))
      << "openbox did not take over";
  XSync(display, False);
}

// Menus (the window manager's, an app's) are mapped override-redirect windows.
int override_redirect_windows(Display* display) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return -1;
  int shown = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect &&
        attributes.map_state == IsViewable)
      ++shown;
  }
  if (children != nullptr) XFree(children);
  return shown;
}

bool repeats(Display* display, KeyCode code) {
  XKeyboardState state;
  XGetKeyboardControl(display, &state);
  return state.global_auto_repeat == AutoRepeatModeOn &&
         (state.auto_repeats[code / 8] & (1 << (code % 8))) != 0;
}

// Holds keys as one keyboard of the desktop: xdotool's (the server's XTest keyboard, which the
// program's own typing also uses) or the X server's own keyboard device, as a user's keyboard.
class Keyboard {
 public:
  Keyboard(Display* display, bool device) : display_(display) {
    if (!device) return;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (devices[i].use == XISlaveKeyboard && std::string(devices[i].name) == "Xvfb keyboard")
        device_ = XOpenDevice(display, static_cast<XID>(devices[i].deviceid));
    }
    XIFreeDeviceInfo(devices);
  }
  ~Keyboard() {
    if (device_ != nullptr) XCloseDevice(display_, device_);
  }
  bool usable(bool device) const { return !device || device_ != nullptr; }
  bool down(const std::string& keys) { return post(keys, true); }
  bool up(const std::string& keys) { return post(keys, false); }

 private:
  bool post(const std::string& keys, bool press) {
    if (device_ == nullptr)
      return run(std::string("xdotool ") + (press ? "keydown " : "keyup ") + keys) == 0;
    std::vector<KeyCode> codes;
    for (KeySym keysym : {XK_Alt_L, XK_space})
      codes.push_back(XKeysymToKeycode(display_, keysym));
    if (!press) std::reverse(codes.begin(), codes.end());
    for (KeyCode code : codes) {
      XTestFakeDeviceKeyEvent(display_, device_, code, press, nullptr, 0, CurrentTime);
      XSync(display_, False);
      std::this_thread::sleep_for(12ms);  // as xdotool paces its keys
    }
    return true;
  }

  Display* display_;
  XDevice* device_ = nullptr;
};

// Alt+Space held under the program's grab while the words are typed, as the dictation flow
// types them: the grab lets the keyboard go at the press, so the entry gets the words as plain
// text; the held space neither repeats into the entry nor takes the keyboard back, though the
// key stays down past the repeat delay; its release is reported once; no menu opens, no key stays
// down, the key codes and the key's repeat are as before. Held through xdotool and through the
// server's own keyboard device (as a user's keyboard is).
TEST_F(DictationDesktop, LiveTypingWhileTheDictationChordIsHeldUnderTheGrab) {
  ASSERT_TRUE(linux_x11::synthetic_input_available());
  ASSERT_TRUE(linux_x11::held_chords_free_keyboard());
  use_window_manager_without_alt_space(display_);
  GridFixture grid(dir_, "--grid");
  focus_entry(grid);
  ASSERT_EQ(run("xset r on"), 0);
  const KeyCode space = XKeysymToKeycode(display_, XK_space);
  const auto mapping = keyboard_mapping(display_);
  const int menus = override_redirect_windows(display_);
  std::vector<platform::KeyState> seen;
  auto hotkeys = linux_x11::make_x11_hotkeys();
  hotkeys->register_all({{platform::kAlt, "Space", true}},
                        [&](const platform::HotkeyEvent& event) { seen.push_back(event.state); });
  for (bool device : {false, true}) {
    SCOPED_TRACE(device ? "held on the server's keyboard device" : "held through xdotool");
    Keyboard keyboard(display_, device);
    ASSERT_TRUE(keyboard.usable(device));
    // The entry is cleared at the server's usual repeat: a quick one would repeat the "a" of
    // xdotool's ctrl+a on a loaded machine, typed once its Ctrl is up.
    ASSERT_EQ(run("xset r rate 660 25"), 0);
    clear_entry(grid);
    // Quick repeats while the chord is held, so that the pauses below are well past the delay.
    ASSERT_EQ(run("xset r rate 150 40"), 0);
    seen.clear();
    ASSERT_TRUE(keyboard.down("alt+space"));
    ASSERT_TRUE(pump_until([&] { return !seen.empty(); }, 20s));
    // The first words come once the key is held past the repeat delay (the main loop running
    // meanwhile, as in the program), and so do the next ones.
    const auto hold_on = [] { pump_until([] { return false; }, 1000ms); };
    hold_on();
    auto inserter = dictation_inject::RealtimeInserter::create(
        desktop_, dictation_inject::frontmost_target(*desktop_.workspace));
    rt::block_on(runtime_, inserter->commit("Hello"));
    EXPECT_TRUE(grid.reports("entry Grid note: Hello")) << grid.entry();
    hold_on();
    rt::block_on(runtime_, inserter->commit("Hello world, seen today"));
    EXPECT_TRUE(grid.reports("entry Grid note: Hello world, seen today")) << grid.entry();
    hold_on();
    EXPECT_EQ(grid.entry(), "Hello world, seen today");
    ASSERT_TRUE(keyboard.up("alt+space"));
    ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }, 20s));
    pump_until([] { return false; }, 300ms);
    // A repeat the server sends before the grab has let the keyboard go (a busy machine late to
    // handle the press past the quick repeat delay) is the hotkey's own and reported as such;
    // none reaches the entry, as its text shows.
    std::erase(seen, platform::KeyState::repeated);
    EXPECT_EQ(seen, (std::vector<platform::KeyState>{platform::KeyState::pressed,
                                                     platform::KeyState::released}));
    EXPECT_EQ(rt::block_on(runtime_, inserter->release_action("Hello world, seen today")),
              (ReleaseAction{Kind::AlreadyTyped, ""}));
    EXPECT_EQ(grid.entry(), "Hello world, seen today");
    EXPECT_EQ(keys_down(display_), 0);
    EXPECT_EQ(keyboard_mapping(display_), mapping);
    EXPECT_TRUE(repeats(display_, space));
    EXPECT_EQ(override_redirect_windows(display_), menus);
  }
}

// At release, up to 20 characters are typed key by key and longer texts pasted in one piece,
// counted in characters; the user's own copy is back after each paste.
TEST_F(DictationDesktop, InsertionAtReleaseTypesOrPastes) {
  GridFixture grid(dir_, "--grid");
  focus_entry(grid);
  ASSERT_EQ(run("printf 'user copy' | xclip -selection clipboard"), 0);
  ASSERT_TRUE(test::wait_until(
      [] {
        return test::run_command("xclip -selection clipboard -o 2>/dev/null").output == "user copy";
      },
      20s, 20ms));
  std::string twenty_accented;
  for (int i = 0; i < 20; ++i)
    twenty_accented += "é";
  struct Case {
    std::string text;
    bool pasted;
  };
  const std::vector<Case> cases = {
      {"12345678901234567890", false}, {twenty_accented, false},           {"é \"q\" \\ 😀", false},
      {"123456789012345678901", true}, {"Temp 38°C 😀 \"a\\b\" ok!", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    clear_entry(grid);
    const std::size_t before = grid.lines().size();
    auto done = dictation_inject::inject_text_at_focus(desktop_, c.text);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_TRUE(grid.reports("entry Grid note: " + c.text)) << grid.entry();
    if (c.pasted) {
      EXPECT_EQ(grid.changes_since(before), 1u);
    } else {
      EXPECT_EQ(grid.changes_since(before), core::scalar_count(c.text));
    }
  }
  EXPECT_TRUE(test::wait_until(
      [] {
        return test::run_command("xclip -selection clipboard -o 2>/dev/null").output == "user copy";
      },
      20s, 20ms));
}

// The whole text is on the clipboard (concealed, a shared workstation) before the rest after a
// typed prefix is pasted: the entry gets the prefix once, and our copy of the whole text comes
// back once the entry has read the rest.
TEST_F(DictationDesktop, TheRestAfterATypedPrefixIsPastedOnce) {
  GridFixture grid(dir_, "--grid");
  focus_entry(grid);
  auto inserter = dictation_inject::RealtimeInserter::create(
      desktop_, dictation_inject::frontmost_target(*desktop_.workspace));
  rt::block_on(runtime_, inserter->commit("Patient seen today"));
  const std::string whole = "Patient seen today, plan: recheck in three days";
  auto action = rt::block_on(runtime_, inserter->release_action(whole));
  ASSERT_EQ(action, (ReleaseAction{Kind::TypeRemainder, ", plan: recheck in three days"}));
  ASSERT_TRUE(dictation_inject::copy_text(*desktop_.clipboard, whole, true));
  EXPECT_NE(test::run_command("xclip -selection clipboard -t TARGETS -o 2>/dev/null")
                .output.find("x-kde-passwordManagerHint"),
            std::string::npos);
  auto done = dictation_inject::inject_text_at_focus(desktop_, action.remainder);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(grid.reports("entry Grid note: " + whole)) << grid.entry();
  EXPECT_EQ(test::run_command("xclip -selection clipboard -o 2>/dev/null").output, whole);
  // Still ours with the whole text, so the shared-workstation clearing empties it.
  EXPECT_TRUE(dictation_inject::clear_if_holds(*desktop_.clipboard, whole));
  EXPECT_EQ(test::run_command("xclip -selection clipboard -o 2>/dev/null").output, "");
  // Once another program copied, even the same text, the clipboard is theirs and stays.
  ASSERT_TRUE(dictation_inject::copy_text(*desktop_.clipboard, whole, true));
  ASSERT_EQ(run("printf '%s' '" + whole + "' | xclip -selection clipboard"), 0);
  // xclip takes the clipboard from a child of its own, possibly after it returned.
  ASSERT_TRUE(test::wait_until([&] { return !desktop_.clipboard->owned(); }, 20s, 20ms));
  EXPECT_FALSE(dictation_inject::clear_if_holds(*desktop_.clipboard, whole));
  EXPECT_EQ(test::run_command("xclip -selection clipboard -o 2>/dev/null").output, whole);
  EXPECT_EQ(grid.entry(), whole);
}

// Another program's window comes to the front between two updates: the second types nothing and
// the text is only copied at release.
TEST_F(DictationDesktop, AFocusMoveStopsLiveTyping) {
  GridFixture grid(dir_, "--grid");
  focus_entry(grid);
  auto target = dictation_inject::frontmost_target(*desktop_.workspace);
  ASSERT_TRUE(target.has_value());
  auto inserter = dictation_inject::RealtimeInserter::create(desktop_, target);
  rt::block_on(runtime_, inserter->commit("Hello"));
  ASSERT_TRUE(grid.reports("entry Grid note: Hello"));
  GridFixture cover(dir_, "--cover");
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto front = desktop_.workspace->front_window();
        return front && front->pid == cover.pid();
      },
      20s, 20ms));
  rt::block_on(runtime_, inserter->commit("Hello world"));
  EXPECT_EQ(rt::block_on(runtime_, inserter->release_action("Hello world")),
            (ReleaseAction{Kind::CopyOnly, ""}));
  EXPECT_EQ(inserter->status(), dictation_inject::InsertionStatus::FocusChanged);
  EXPECT_EQ(grid.entry(), "Hello");
}

}  // namespace

namespace {

// Terminals take ctrl+v as a key of their own (a literal ^V), so a pasted dictation never arrived.
// xterm, which pastes the clipboard with no chord by default, is typed into; the shell gets the
// whole text once. (Other terminals paste with ctrl+shift+v.)
TEST_F(DictationDesktop, ALongTextArrivesWholeInXterm) {
  const std::string text = "Patient seen today, plan: recheck in three days";
  test::ShellTerminal terminal(dir_, "xterm", text.size());
  ASSERT_TRUE(terminal.in_front()) << "xterm shows no window";
  auto done = dictation_inject::inject_text_at_focus(desktop_, text);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(terminal.receives(text)) << terminal.received();
}

}  // namespace
