// The computer tool on real X servers: clicks at model points reach the right widget of the GTK
// fixture on screens of other sizes and with the primary monitor away from 0,0 (a private Xorg
// with the dummy driver, whose outputs can be placed), chords on a French layout, held keys let
// go, screenshots of the exact size, settling on a still and on a changing screen, and a
// nine-step call whose every step ends within its bound.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "clipboard/computer_paste.h"
#include "computer/control.h"
#include "computer/frame.h"
#include "computer_step/screen_step.h"
#include "core/codec.h"
#include "core/image.h"
#include "linux_x11/desktop_services.h"
#include "linux_x11/x11_clipboard.h"
#include "linux_x11/x11_conceal.h"
#include "linux_x11/x11_desktop.h"
#include "linux_x11/x11_screen.h"
#include "panels/panel.h"
#include "rt/runtime.h"
#include "settle/settle.h"
#include "support/atspi_box.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/pyatspi.h"
#include "support/run_command.h"
#include "support/shell_terminal.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using computer::ComputerAction;

int run(const std::string& command) {
  return std::system(command.c_str());
}

fs::path temp_dir(const char* name) {
  std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
  return ::mkdtemp(pattern.data());
}

// The GTK fixture's grid on the current DISPLAY; its report lines land in a file.
class GridFixture {
 public:
  explicit GridFixture(fs::path dir) : out_(dir / "grid.out") {
    pid_ = test::start_child(
        {.argv = {test::kAxFixture, "--grid"}, .output = out_, .errors_to_output = false});
  }
  ~GridFixture() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool reports(const std::string& line) {
    return test::wait_until(
        [&] {
          std::ifstream in(out_);
          for (std::string got; std::getline(in, got);)
            if (got == line) return true;
          return false;
        },
        20s, 20ms);
  }
  std::vector<std::string> lines() {
    std::ifstream in(out_);
    std::vector<std::string> out;
    for (std::string got; std::getline(in, got);)
      out.push_back(got);
    return out;
  }
  pid_t pid() const { return pid_; }

 private:
  fs::path out_;
  pid_t pid_ = 0;
};

computer::ComputerControl open_control(const std::shared_ptr<platform::Screen>& screen) {
  auto control = computer::ComputerControl::open(screen);
  EXPECT_TRUE(control.has_value()) << control.error().display();
  return *control;
}

// The desktop's own workspace: its front window tells the paste which app it pastes into.
std::shared_ptr<platform::Workspace> workspace() {
  auto services = std::make_shared<linux_x11::DesktopServices>(linux_x11::make_desktop_services());
  return {services, services->workspace.get()};
}

void act(const computer::ComputerControl& control, const core::Json& input) {
  auto action = ComputerAction::read(input);
  ASSERT_TRUE(action.has_value());
  auto done = control.perform_action(*action);
  ASSERT_TRUE(done.has_value()) << input.dump() << ": " << done.error().display();
}

// Clicks the three buttons of the grid by model points, from the bottom up, and checks that each
// click reached its own button.
void click_the_grid(const computer::ComputerControl& control, GridFixture& grid) {
  struct Target {
    int x, y;
    const char* line;
  };
  for (const Target& t :
       {Target{320, 600, "clicked Bottom left"}, Target{960, 200, "clicked Top right"},
        Target{320, 200, "clicked Top left"}}) {
    const std::size_t before = grid.lines().size();
    act(control, core::Json{{"action", "left_click"}, {"coordinate", {t.x, t.y}}});
    EXPECT_TRUE(grid.reports(t.line)) << t.line;
    EXPECT_TRUE(test::wait_until([&] { return grid.lines().size() == before + 1; }, 20s, 20ms))
        << "a click reached more than one button";
  }
}

std::string focused_window_name() {
  Display* display = XOpenDisplay(nullptr);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // The focus may sit on a child of the toplevel that bears the name.
  std::string name;
  for (Window window = focus; window > PointerRoot && name.empty();) {
    char* text = nullptr;
    if (XFetchName(display, window, &text) && text != nullptr) {
      name = text;
      XFree(text);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    window = parent == root ? 0 : parent;
  }
  XCloseDisplay(display);
  return name;
}

std::pair<int, int> jpeg_size(const std::string& base64) {
  auto header = core::Image::probe(*core::base64_decode(base64));
  EXPECT_TRUE(header.has_value());
  return {header->width, header->height};
}

class ComputerDesktop : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = temp_dir("computer-desktop"); }
  void TearDown() override {
    run("setxkbmap us");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(ComputerDesktop, ClicksChordsAndHeldKeysOnTheScreen) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto control = open_control(screen);
  EXPECT_EQ(std::pair(control.width(), control.height()), std::pair(1280u, 800u));
  GridFixture grid(dir_);
  ASSERT_TRUE(grid.reports("grid shown"));
  click_the_grid(control, grid);

  // On AZERTY, ctrl+a must select all (the US position of a is q there, and ctrl+q would add
  // nothing): "hello" then ctrl+a then "x" leaves "x".
  ASSERT_EQ(run("setxkbmap fr"), 0);
  act(control, {{"action", "left_click"}, {"coordinate", {960, 600}}});
  // The window manager sees the click first and passes it on; keys sent before the entry has the
  // focus would go to the button clicked last (a run's settling gives the click that time).
  ASSERT_TRUE(grid.reports("focus Grid note"));
  ASSERT_EQ(focused_window_name(), "Grid");
  act(control, {{"action", "type"}, {"text", "hello"}});
  EXPECT_TRUE(grid.reports("entry Grid note: hello")) << ::testing::PrintToString(grid.lines());
  act(control, {{"action", "key"}, {"text", "ctrl+a"}});
  act(control, {{"action", "type"}, {"text", "x"}});
  EXPECT_TRUE(grid.reports("entry Grid note: x")) << grid.lines().back();

  // A held key stays down for the call and is let go at its end.
  act(control, {{"action", "hold_key"}, {"key", "shift"}});
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  auto keys_down = [display] {
    char keys[32];
    XQueryKeymap(display, keys);
    int down = 0;
    for (char k : keys)
      down += __builtin_popcount(static_cast<unsigned char>(k));
    return down;
  };
  EXPECT_EQ(keys_down(), 1);
  control.release_held_keys();
  EXPECT_EQ(keys_down(), 0);
  XCloseDisplay(display);
}

// "type" of more than 20 characters goes through the clipboard as the program wires it: the text
// lands whole in the focused entry in one piece, and the user's own copy (set by another client)
// comes back.
TEST_F(ComputerDesktop, LongTextsArePastedAndTheUsersCopyComesBack) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto control = open_control(screen);
  std::shared_ptr<platform::Clipboard> board = linux_x11::make_x11_clipboard();
  control.set_paste(clipboard::computer_paste(board, workspace()));
  GridFixture grid(dir_);
  ASSERT_TRUE(grid.reports("grid shown"));
  ASSERT_EQ(run("printf 'user copy' | xclip -selection clipboard"), 0);
  act(control, {{"action", "left_click"}, {"coordinate", {960, 600}}});
  ASSERT_TRUE(grid.reports("focus Grid note"));
  const std::string text = "Patient seen, plan: recheck 3d";  // 30 characters
  act(control, {{"action", "type"}, {"text", text}});
  EXPECT_TRUE(grid.reports("entry Grid note: " + text)) << ::testing::PrintToString(grid.lines());
  // Pasted in one piece, not typed key by key.
  const auto lines = grid.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("entry Grid note: "); }),
            1);
  std::string copy;
  EXPECT_TRUE(test::wait_until(
      [&] {
        copy = test::run_command("xclip -selection clipboard -o 2>/dev/null").output;
        return copy == "user copy";
      },
      20s, 20ms))
      << copy;
}

// A shell takes ctrl+v as a key of its own (a literal ^V), so a long "type" pasted with it never
// arrived in a terminal. xterm pastes the clipboard with no chord by default: the text is typed
// there, and the shell gets it whole, once.
TEST_F(ComputerDesktop, ALongTextArrivesWholeInXterm) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto control = open_control(screen);
  control.set_paste(clipboard::computer_paste(linux_x11::make_x11_clipboard(), workspace()));
  const std::string text = "Patient seen, plan: recheck 3d";  // 30 characters
  test::ShellTerminal terminal(dir_, "xterm", text.size());
  ASSERT_TRUE(terminal.in_front()) << "xterm shows no window";
  act(control, {{"action", "type"}, {"text", text}});
  EXPECT_TRUE(terminal.receives(text)) << terminal.received();
}

// The app is busy with other work when the text is pasted (stopped for 5 s): it reads the text
// when it gets to the chord, the text lands once, and the model is told the paste went well, not
// that no app asked for the text (it then typed the text again).
TEST_F(ComputerDesktop, APasteTheAppReadsSecondsLateIsNoFailure) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto control = open_control(screen);
  std::shared_ptr<platform::Clipboard> board = linux_x11::make_x11_clipboard();
  control.set_paste(clipboard::computer_paste(board, workspace()));
  GridFixture grid(dir_);
  ASSERT_TRUE(grid.reports("grid shown"));
  act(control, {{"action", "left_click"}, {"coordinate", {960, 600}}});
  ASSERT_TRUE(grid.reports("focus Grid note"));
  const std::string text = "Patient seen, plan: recheck 3d";
  ASSERT_EQ(::kill(grid.pid(), SIGSTOP), 0);
  std::thread wake([pid = grid.pid()] {
    std::this_thread::sleep_for(5s);
    ::kill(pid, SIGCONT);
  });
  auto action = ComputerAction::read(core::Json{{"action", "type"}, {"text", text}});
  ASSERT_TRUE(action.has_value());
  auto done = control.perform_action(*action);
  wake.join();
  EXPECT_TRUE(done.has_value()) << done.error().display();
  EXPECT_TRUE(grid.reports("entry Grid note: " + text)) << ::testing::PrintToString(grid.lines());
  const auto lines = grid.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("entry Grid note: "); }),
            1);
}

// A window of this process, as the program's bar is one of its own: managed by the window
// manager where it is placed, counting the keys and clicks it receives.
class OwnWindow {
 public:
  OwnWindow(int x, int y, int width, int height) : display_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0,
                                  WhitePixel(display_, 0));
    XStoreName(display_, window_, "Own");
    long pid = ::getpid();
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, window_, &hints);
    XSelectInput(display_, window_, KeyPressMask | ButtonPressMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~OwnWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool viewable() {
    return test::wait_until(
        [&] {
          XWindowAttributes attributes{};
          XGetWindowAttributes(display_, window_, &attributes);
          return attributes.map_state == IsViewable;
        },
        20s, 20ms);
  }
  void take_focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  void remap() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
    test::wait_until(
        [&] {
          XWindowAttributes attributes{};
          XGetWindowAttributes(display_, window_, &attributes);
          return attributes.map_state == IsUnmapped;
        },
        20s, 20ms);
    XMapRaised(display_, window_);
    XSync(display_, False);
    viewable();
  }
  // Clicks pass through (an empty input shape), or not; sent without waiting for anything.
  void pass_clicks(bool through) {
    if (through) {
      XShapeCombineRectangles(display_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
      XShapeCombineMask(display_, window_, ShapeInput, 0, 0, None, ShapeSet);
    }
    XFlush(display_);
  }
  // Keys and button presses received so far.
  std::pair<int, int> received() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) ++keys_;
      if (event.type == ButtonPress) ++clicks_;
    }
    return {keys_, clicks_};
  }

 private:
  Display* display_;
  Window window_ = 0;
  int keys_ = 0;
  int clicks_ = 0;
};

// The model's keys never go into a window of ours that has the focus (as the bar has after the
// user typed the task): the focus moves to the app window clicked last, and the keys land there.
TEST_F(ComputerDesktop, KeysForTheModelLeaveOurOwnWindowForTheAppClickedLast) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto control = open_control(screen);
  GridFixture grid(dir_);
  ASSERT_TRUE(grid.reports("grid shown"));
  act(control, {{"action", "left_click"}, {"coordinate", {960, 600}}});
  ASSERT_TRUE(grid.reports("focus Grid note"));

  OwnWindow own(540, 340, 200, 120);
  ASSERT_TRUE(own.viewable());
  struct Case {
    core::Json action;
    std::string entry;
  };
  for (const Case& c : {Case{{{"action", "type"}, {"text", "hello"}}, "entry Grid note: hello"},
                        Case{{{"action", "key"}, {"text", "backspace"}}, "entry Grid note: hell"},
                        Case{{{"action", "type"}, {"text", "Patient seen, plan: recheck 3d"}},
                             "entry Grid note: hellPatient seen, plan: recheck 3d"}}) {
    SCOPED_TRACE(c.action.dump());
    own.take_focus();
    ASSERT_TRUE(test::wait_until([] { return focused_window_name() == "Own"; }, 20s, 20ms));
    act(control, c.action);
    EXPECT_TRUE(grid.reports(c.entry)) << ::testing::PrintToString(grid.lines());
    EXPECT_EQ(own.received().first, 0);
    EXPECT_EQ(focused_window_name(), "Grid");
  }
}

// With no app window to take them, the keys are refused rather than typed into our own window.
TEST_F(ComputerDesktop, KeysForTheModelAreRefusedWhenOnlyOurWindowIsThere) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto control = open_control(screen);
  OwnWindow own(540, 340, 200, 120);
  ASSERT_TRUE(own.viewable());
  own.take_focus();
  ASSERT_TRUE(test::wait_until([] { return focused_window_name() == "Own"; }, 20s, 20ms));
  for (const char* kind : {"type", "key"}) {
    auto action = ComputerAction::read(core::Json{{"action", kind}, {"text", "a"}});
    ASSERT_TRUE(action.has_value());
    auto done = control.perform_action(*action);
    ASSERT_FALSE(done.has_value()) << kind;
    EXPECT_EQ(done.error().display(), "Input error: " + std::string(platform::kFocusIsOurs));
  }
  EXPECT_EQ(own.received().first, 0);
}

// A window of ours over the app lets clicks through the moment it is told to (as the main panel
// is during a sequence): every click reaches the app's button, never our window, however soon
// after the change it comes. The window manager's frame takes the change a moment later.
TEST_F(ComputerDesktop, ClicksWaitUntilOurWindowLetsThemThrough) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto control = open_control(screen);
  GridFixture grid(dir_);
  ASSERT_TRUE(grid.reports("grid shown"));
  OwnWindow own(220, 150, 200, 100);  // over "Top left" at (320, 200)
  ASSERT_TRUE(own.viewable());
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    own.pass_clicks(false);
    const std::size_t before = grid.lines().size();
    own.pass_clicks(true);
    // Every other round the window is hidden and shown again meanwhile, as a capture for the
    // model does with the panels: the window manager gives it a new frame.
    if (round % 2 == 1) own.remap();
    act(control, core::Json{{"action", "left_click"}, {"coordinate", {320, 200}}});
    EXPECT_TRUE(test::wait_until([&] { return grid.lines().size() == before + 1; }, 20s, 20ms));
    EXPECT_EQ(grid.lines().back(), "clicked Top left");
    EXPECT_EQ(own.received().second, 0);
  }
}

TEST_F(ComputerDesktop, ScreenshotsHaveTheModelsSizeAndRegionsTheirOwn) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto control = open_control(screen);
  auto whole = control.take_screenshot();
  ASSERT_TRUE(whole.has_value()) << whole.error().display();
  EXPECT_EQ(jpeg_size(*whole), std::pair(1280, 800));
  auto region = control.take_screenshot_region({1280, 800, 640, 400});
  ASSERT_TRUE(region.has_value()) << region.error().display();
  EXPECT_EQ(jpeg_size(*region), std::pair(640, 400));
  auto outside = control.take_screenshot_region({1300, 0, 1400, 100});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().display(), "Screenshot error: the region has no area on the screen");
}

// A screenshot reads the capture where the server left it: the same pixels as a copied capture
// of the same place, row by row, for the whole screen and for a part away from the origin.
TEST_F(ComputerDesktop, ACaptureReadInPlaceHasTheCopiedCapturesPixels) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto monitor = screen->main_monitor();
  ASSERT_TRUE(monitor.has_value());
  for (const platform::ScreenRect& rect :
       {*monitor, platform::ScreenRect{monitor->x + 301, monitor->y + 157, 333, 211}}) {
    auto copied = screen->capture(rect);
    ASSERT_TRUE(copied.has_value()) << copied.error().message();
    int reads = 0;
    auto read = screen->read_capture(rect, [&](const platform::PixelView& view) {
      ++reads;
      ASSERT_EQ(view.width, rect.width);
      ASSERT_EQ(view.height, rect.height);
      for (std::int64_t y = 0; y < view.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(view.width) * 4;
        ASSERT_EQ(
            std::memcmp(view.bgra + y * view.stride, copied->bgra.data() + y * copied->stride, row),
            0)
            << "row " << y << " of " << rect.width << "x" << rect.height;
      }
    });
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(reads, 1);
  }
}

TEST_F(ComputerDesktop, AStillScreenSettlesAndAChangingOneEndsAtTheLimit) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  GridFixture grid(dir_);
  ASSERT_TRUE(grid.reports("grid shown"));
  // A generous limit: on a loaded machine one capture may take long, and the still screen must
  // settle on its second sample whatever the timing.
  const settle::SettleTiming patient{10ms, 10ms, 30s};
  auto capture = [&] { return computer::capture_frame(*screen); };
  auto still = settle::settle(patient, capture, core::real_clock(), core::real_clock().now());
  EXPECT_TRUE(still.settled);
  ASSERT_TRUE(still.frame.has_value());
  EXPECT_EQ(still.frame->size(), 5760u);

  // A window over the whole screen that turns from black to white before every sample.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window cover =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1280, 800, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(display, cover);
  XSync(display, False);
  int samples = 0;
  std::chrono::steady_clock::duration last_capture{};
  auto changing = [&] {
    const auto began = std::chrono::steady_clock::now();
    XSetWindowBackground(display, cover,
                         (samples++ % 2) ? WhitePixel(display, 0) : BlackPixel(display, 0));
    XClearWindow(display, cover);
    XSync(display, False);
    auto frame = computer::capture_frame(*screen);
    last_capture = std::chrono::steady_clock::now() - began;
    return frame;
  };
  const auto start = core::real_clock().now();
  auto moving = settle::settle(settle::kStepTiming, changing, core::real_clock(), start);
  EXPECT_FALSE(moving.settled);
  ASSERT_TRUE(moving.frame.has_value());
  // It sampled until one more sample, at the last one's pace, would have ended past the limit.
  EXPECT_GE(moving.elapsed + last_capture, 500ms);
  EXPECT_GE(samples, 2);
  XDestroyWindow(display, cover);
  XCloseDisplay(display);
}

// The moments each step of a call began (its "agent:action"), on the real clock.
class StepTimes final : public bridge::EventSink {
 public:
  std::vector<std::chrono::steady_clock::time_point> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 protected:
  bridge::EmitResult deliver(std::string_view event, std::string) override {
    std::lock_guard lock(mutex_);
    if (event == "agent:action") starts_.push_back(std::chrono::steady_clock::now());
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> starts_;
};

// Nine steps in one call, as a model sends them: a click into the note, typing, a chord held down
// (shift and ctrl) across clicks and waits. Every step lands, the chord is let go at the end, and
// each step, and so the call, ends within its settle profile's bound (the limit plus one interval)
// and what it takes to perform the step.
TEST_F(ComputerDesktop, ANineStepCallWithAHeldChordEndsWithinItsStepsBounds) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto desktop =
      std::make_shared<computer_step::ScreenDesktop>(screen, std::nullopt, nullptr, nullptr);
  ASSERT_TRUE(desktop->open().has_value());
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 2}};
  computer_step::SequenceParts parts;
  parts.runtime = &runtime;
  parts.desktop = desktop;
  parts.running = std::make_shared<std::atomic<bool>>(true);
  auto step = computer_step::make_screen_step(parts);
  GridFixture grid(dir_);
  ASSERT_TRUE(grid.reports("grid shown"));

  api::ContentBlock::ToolUse call;
  call.id = "toolu_nine";
  call.name = "computer";
  call.input = *core::parse_json(R"({"actions":[
      {"action":"left_click","coordinate":[960,600]},
      {"action":"type","text":"ab"},
      {"action":"hold_key","key":"shift"},
      {"action":"hold_key","key":"ctrl"},
      {"action":"left_click","coordinate":[320,200]},
      {"action":"wait"},
      {"action":"left_click","coordinate":[960,200]},
      {"action":"wait"},
      {"action":"left_click","coordinate":[320,600]}]})");
  StepTimes times;
  const auto began = std::chrono::steady_clock::now();
  auto result = rt::block_on(runtime, step->run(times, call, false));
  const auto ended = std::chrono::steady_clock::now();

  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.actions, 9u);
  for (const char* line :
       {"entry Grid note: ab", "clicked Top left", "clicked Top right", "clicked Bottom left"})
    EXPECT_TRUE(grid.reports(line)) << line << ": " << ::testing::PrintToString(grid.lines());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  char keys[32];
  XQueryKeymap(display, keys);
  EXPECT_EQ(std::count(std::begin(keys), std::end(keys), 0), 32) << "a held key is still down";
  XCloseDisplay(display);

  // Each step's bound: its settle profile's (the step one for steps 1 to 5 and 7, the wait one
  // for the two waits, the last-step one for the last) with the grace for the capture in flight,
  // the model's view before and after the last step, and what performing the step takes (a few
  // XTest round trips; typing two keys).
  const computer_step::SequenceLimits limits;
  constexpr auto kPerform = 250ms;
  struct Bound {
    settle::SettleTiming profile;
    int other_captures;
  };
  const Bound bounds[] = {
      {settle::kStepTiming, 0}, {settle::kStepTiming, 0}, {settle::kStepTiming, 0},
      {settle::kStepTiming, 0}, {settle::kStepTiming, 0}, {settle::kWaitTiming, 0},
      {settle::kStepTiming, 0}, {settle::kWaitTiming, 0}, {settle::kLastStepTiming, 2}};
  auto starts = times.starts();
  ASSERT_EQ(starts.size(), 9u);
  starts.push_back(ended);
  std::chrono::nanoseconds sum{};
  for (std::size_t i = 0; i < 9; ++i) {
    const auto bound = settle::bound(bounds[i].profile) + limits.capture +
                       bounds[i].other_captures * limits.capture + kPerform;
    sum += bound;
    EXPECT_LE(starts[i + 1] - starts[i], bound)
        << "step " << i + 1 << " took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(starts[i + 1] - starts[i]).count()
        << " ms";
  }
  EXPECT_LE(ended - began, sum);
}

// A window standing in for the program's main panel: dark, above the app, clicks and keys let
// through while a sequence runs; hidden and shown as the captures for the model ask.
class StandInPanel final : public panels::Panel {
 public:
  explicit StandInPanel(platform::ScreenRect where)
      : display_(XOpenDisplay(nullptr)), where_(where) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, 0);
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), where.x, where.y,
                            static_cast<unsigned>(where.width), static_cast<unsigned>(where.height),
                            0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    show();
  }
  ~StandInPanel() override {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool visible() override { return shown_; }
  void hide() override {
    std::lock_guard lock(mutex_);
    XUnmapWindow(display_, window_);
    XSync(display_, False);
    shown_ = false;
  }
  void show() override {
    std::lock_guard lock(mutex_);
    XMapRaised(display_, window_);
    XSync(display_, False);
    shown_ = true;
  }
  std::uint64_t window_id() override { return window_; }
  platform::ScreenRect rect() override { return where_; }
  void set_passthrough(bool on) override {
    std::lock_guard lock(mutex_);
    if (on) {
      XShapeCombineRectangles(display_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
      XShapeCombineMask(display_, window_, ShapeInput, 0, 0, None, ShapeSet);
    }
    XSync(display_, False);
  }

 private:
  std::mutex mutex_;
  Display* display_;
  Window window_ = 0;
  platform::ScreenRect where_;
  std::atomic<bool> shown_{false};
};

// The panel lies over the app's text field and lets the click and the keys through to it: typed
// text that shows only below the panel is a change the model's screenshot (taken with the panel
// hidden) shows, so the answer does not say the screen looks the same (comparing frames with the
// panel's rectangle masked out said it did).
TEST_F(ComputerDesktop, TextTypedBelowOurPanelIsAChangeOfTheScreen) {
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto desktop =
      std::make_shared<computer_step::ScreenDesktop>(screen, std::nullopt, nullptr, nullptr);
  ASSERT_TRUE(desktop->open().has_value());
  GridFixture grid(dir_);
  ASSERT_TRUE(grid.reports("grid shown"));
  auto panel = std::make_shared<StandInPanel>(platform::ScreenRect{640, 400, 640, 400});
  panels::PanelSet set;
  set.main = panel;
  desktop->set_panels(set);
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 2}};
  computer_step::SequenceParts parts;
  parts.runtime = &runtime;
  parts.desktop = desktop;
  parts.running = std::make_shared<std::atomic<bool>>(true);
  auto step = computer_step::make_screen_step(parts);

  api::ContentBlock::ToolUse call;
  call.id = "toolu_below";
  call.name = "computer";
  // Full blocks: a line of them covers enough of the screen's samples to count as a change.
  const std::string blocks = "████████████████████████████████████████";
  call.input = *core::parse_json(
      R"({"actions":[{"action":"left_click","coordinate":[960,600]},{"action":"type","text":")" +
      blocks + R"("}]})");
  StepTimes times;
  auto result = rt::block_on(runtime, step->run(times, call, true));
  EXPECT_FALSE(result.failed);
  EXPECT_TRUE(grid.reports("entry Grid note: " + blocks));
  std::vector<std::string> notes;
  for (const auto& item : result.content)
    if (auto* text = item.get_if<api::ToolResultContent::Text>()) notes.push_back(text->text);
  EXPECT_EQ(notes, std::vector<std::string>{"Ran 2 actions."});
  EXPECT_TRUE(panel->visible());
}

// The GTK fixture's intake form at the screen's top left; its report lines land in a file.
class FormFixture {
 public:
  explicit FormFixture(fs::path dir) : out_(dir / "form.out") {
    pid_ =
        test::start_child({.argv = {test::kAxFixture}, .output = out_, .errors_to_output = false});
  }
  ~FormFixture() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  std::vector<std::string> lines() const {
    std::ifstream in(out_);
    std::vector<std::string> out;
    for (std::string got; std::getline(in, got);)
      out.push_back(got);
    return out;
  }

 private:
  fs::path out_;
  pid_t pid_ = 0;
};

// The window manager's view of the desktop: the active window, the keyboard focus and the
// stacking of the managed windows, bottom first.
struct DesktopState {
  Window active = 0;
  Window focus = 0;
  std::vector<Window> stacking;
  bool operator==(const DesktopState&) const = default;
};

std::vector<Window> root_windows(Display* display, const char* property) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False),
                         0, 1024, False, XA_WINDOW, &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

DesktopState desktop_state(Display* display) {
  DesktopState state;
  auto active = root_windows(display, "_NET_ACTIVE_WINDOW");
  if (!active.empty()) state.active = active.front();
  int revert = 0;
  XGetInputFocus(display, &state.focus, &revert);
  state.stacking = root_windows(display, "_NET_CLIENT_LIST_STACKING");
  return state;
}

// A window standing in for the program's main panel as the window manager sees it: managed,
// without decorations, kept above the apps, not taking the focus when shown, where it was put.
// A capture takes it out of the picture as the program's own panels do.
class ManagedPanel final : public panels::Panel {
 public:
  ManagedPanel(platform::ScreenRect where) : display_(XOpenDisplay(nullptr)), where_(where) {
    linux_x11::adopt_x_errors(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display_, 0);
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), where.x, where.y,
                      static_cast<unsigned>(where.width), static_cast<unsigned>(where.height), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XStoreName(display_, window_, "Panel");
    long pid = ::getpid();
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    long user_time = 0;  // not to be focused when mapped
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_USER_TIME", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&user_time),
                    1);
    long motif[5] = {2, 0, 0, 0, 0};  // decorations: none
    Atom motif_atom = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display_, window_, motif_atom, motif_atom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
    Atom above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&above), 1);
    XWMHints wm{};
    wm.flags = InputHint;
    wm.input = True;  // the user types the task into it
    XSetWMHints(display_, window_, &wm);
    XMapRaised(display_, window_);
    XSync(display_, False);
    // Put in its place once shown, as the program places its panels: mapped again, the window
    // manager would place it anew.
    test::wait_until(
        [&] {
          XWindowAttributes attributes{};
          XGetWindowAttributes(display_, window_, &attributes);
          return attributes.map_state == IsViewable;
        },
        20s, 20ms);
    XMoveWindow(display_, window_, where.x, where.y);
    XSync(display_, False);
    test::wait_until([&] { return where_now() == std::pair(where.x, where.y); }, 20s, 20ms);
  }
  ~ManagedPanel() override {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    linux_x11::release_x_errors(display_);
    XCloseDisplay(display_);
  }
  bool visible() override { return true; }
  void hide() override {
    std::lock_guard lock(mutex_);
    concealed_ = linux_x11::conceal_window(display_, window_);
  }
  void show() override {
    std::lock_guard lock(mutex_);
    linux_x11::restore_window(display_, concealed_);
  }
  std::uint64_t window_id() override { return window_; }
  platform::ScreenRect rect() override { return where_; }
  void set_passthrough(bool on) override {
    std::lock_guard lock(mutex_);
    if (on) {
      XShapeCombineRectangles(display_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
      XShapeCombineMask(display_, window_, ShapeInput, 0, 0, None, ShapeSet);
    }
    XSync(display_, False);
  }
  // The user clicks into it to type a task.
  void take_focus() {
    std::lock_guard lock(mutex_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  // Where its inside is on the screen now.
  std::pair<int, int> where_now() {
    std::lock_guard lock(mutex_);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

 private:
  std::mutex mutex_;
  Display* display_;
  Window window_ = 0;
  platform::ScreenRect where_;
  linux_x11::ConcealedWindow concealed_;
};

// One computer call as the run makes it, with the panel given to the program.
struct PanelRig {
  explicit PanelRig(std::shared_ptr<panels::Panel> panel)
      : screen(linux_x11::make_x11_screen()),
        desktop(std::make_shared<computer_step::ScreenDesktop>(screen, std::nullopt, nullptr,
                                                               nullptr)) {
    EXPECT_TRUE(desktop->open().has_value());
    panels::PanelSet set;
    set.main = std::move(panel);
    desktop->set_panels(set);
    computer_step::SequenceParts parts;
    parts.runtime = &runtime;
    parts.desktop = desktop;
    parts.running = std::make_shared<std::atomic<bool>>(true);
    step = computer_step::make_screen_step(parts);
  }
  // The texts of the answer, and whether it carried the screenshot.
  std::pair<std::vector<std::string>, bool> run(const std::string& input) {
    api::ContentBlock::ToolUse call;
    call.id = "toolu_panel";
    call.name = "computer";
    call.input = *core::parse_json(input);
    StepTimes times;
    auto result = rt::block_on(runtime, step->run(times, call, true));
    std::vector<std::string> texts;
    bool image = false;
    for (const auto& item : result.content) {
      if (auto* text = item.get_if<api::ToolResultContent::Text>()) {
        texts.push_back(text->text);
      } else {
        image = true;
      }
    }
    return {texts, image};
  }

  std::shared_ptr<platform::Screen> screen;
  std::shared_ptr<computer_step::ScreenDesktop> desktop;
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<computer_step::ComputerStep> step;
};

// A click on a check box ticks it (pyatspi reads it checked, then unchecked): a change of a few
// pixels that the model's screenshot shows, so the answer never says the screen looks the same;
// and the click reaches the box through the program's panel lying over it, in every run. The
// panel stays where it was put.
TEST_F(ComputerDesktop, ATickedBoxBelowOurPanelIsClickedAndIsAChangeOfTheScreen) {
  FormFixture form(dir_);
  std::optional<test::AtspiBox> box;
  ASSERT_TRUE(test::wait_until(
      [&] { return (box = test::atspi_box(form.pid(), "check box", "Consent given")).has_value(); },
      20s, 20ms));
  ASSERT_TRUE(box->checked);
  const int x = box->x + 10, y = box->y + box->height / 2;  // the box itself, left of the label
  auto panel = std::make_shared<ManagedPanel>(
      platform::ScreenRect{std::max(0, x - 60), std::max(0, y - 30), 160, 60});
  PanelRig rig(panel);
  const auto placed = panel->where_now();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const bool was = test::atspi_box(form.pid(), "check box", "Consent given")->checked;
    auto [texts, image] = rig.run(R"({"action":"left_click","coordinate":[)" + std::to_string(x) +
                                  "," + std::to_string(y) + "]}");
    EXPECT_TRUE(image);
    EXPECT_EQ(texts, std::vector<std::string>{}) << ::testing::PrintToString(form.lines());
    EXPECT_TRUE(test::wait_until(
        [&] {
          auto now = test::atspi_box(form.pid(), "check box", "Consent given");
          return now && now->checked != was;
        },
        20s, 20ms))
        << "the click did not reach the box";
    EXPECT_EQ(panel->where_now(), placed);
  }
}

// A call that fails takes its screenshot for the model without the program's panel, and changes
// nothing on the desktop: the panel keeps its place, the active window, the keyboard focus and
// the stacking of the windows stay as they were, whether the user works in another window or has
// just typed the task into the panel (hidden and shown again, the panel came back elsewhere, and
// the focus it had went to the app below it, which came to the front).
TEST_F(ComputerDesktop, AFailedCallsScreenshotChangesNothingOnTheDesktop) {
  FormFixture form(dir_);
  ASSERT_TRUE(test::wait_until(
      [&] { return test::atspi_box(form.pid(), "check box", "Consent given").has_value(); }, 20s,
      20ms));
  OwnWindow other(700, 300, 300, 200);  // the window the user works in
  ASSERT_TRUE(other.viewable());
  auto panel = std::make_shared<ManagedPanel>(platform::ScreenRect{1000, 40, 240, 60});
  PanelRig rig(panel);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto placed = panel->where_now();
  const std::vector<std::string> failing = {
      R"({"action":"hold_key","key":"nosuchkey"})",
      R"({"actions":[{"action":"mouse_move","coordinate":[5,5]},)"
      R"({"action":"hold_key","key":"nosuchkey"}]})"};
  for (const std::string focused : {"Own", "Panel"}) {
    SCOPED_TRACE(focused);
    if (focused == "Own") {
      ASSERT_EQ(run("xdotool search --name '^Own$' windowactivate --sync"), 0);
    } else {
      panel->take_focus();
    }
    ASSERT_TRUE(test::wait_until([&] { return focused_window_name() == focused; }, 20s, 20ms));
    std::this_thread::sleep_for(300ms);
    const auto before = desktop_state(display);
    for (const std::string& input : failing) {
      SCOPED_TRACE(input);
      auto [texts, image] = rig.run(input);
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_TRUE(texts[0].starts_with("Error on step ")) << texts[0];
      EXPECT_TRUE(image);
      std::this_thread::sleep_for(300ms);  // what the window manager would do, it has done
      EXPECT_EQ(desktop_state(display), before);
      EXPECT_EQ(panel->where_now(), placed);
      EXPECT_EQ(focused_window_name(), focused);
    }
  }
  XCloseDisplay(display);
}

// A private Xorg with the dummy video driver on a display of its own.
class DummyXorg {
 public:
  explicit DummyXorg(const fs::path& dir) {
    std::ofstream(dir / "xorg.conf") << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
)";
    fs::create_directories(dir / "conf.d");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = test::start_child(
        {.argv = {"Xorg", "-displayfd", "3", "-config", (dir / "xorg.conf").string(), "-configdir",
                  (dir / "conf.d").string(), "-logfile", (dir / "xorg.log").string(), "-noreset",
                  "-nolisten", "tcp", "-novtswitch", "-sharevts"},
         .output = dir / "xorg.out",
         .fd3 = fds[1]});
    ::close(fds[1]);
    std::string number;
    char c = 0;
    // The server writes its display number once it accepts clients (or closes the pipe).
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~DummyXorg() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

TEST_F(ComputerDesktop, ClicksLandOnScreensOfOtherSizesAndAMonitorAwayFromTheOrigin) {
  if (::geteuid() != 0) GTEST_SKIP() << "Xorg with the dummy driver needs root here";
  DummyXorg xorg(dir_);
  ASSERT_FALSE(xorg.display().empty()) << "Xorg did not start; see " << (dir_ / "xorg.out");
  const std::string outer_display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", xorg.display().c_str(), 1);
  const std::string x = "DISPLAY=" + xorg.display() + " xrandr ";
  ASSERT_EQ(run(x + "--newmode m2560 268.50 2560 2608 2640 2720 1600 1603 1609 1646 +hsync -vsync"),
            0);
  ASSERT_EQ(run(x + "--newmode m1440 106.50 1440 1528 1672 1904 900 903 909 934 -hsync +vsync"), 0);
  ASSERT_EQ(run(x + "--newmode m1280 83.50 1280 1352 1480 1680 800 803 809 831 -hsync +vsync"), 0);
  ASSERT_EQ(run(x + "--addmode DUMMY0 m2560 && " + x + "--addmode DUMMY0 m1280 && " + x +
                "--addmode DUMMY1 m1440"),
            0);
  struct Layout {
    const char* xrandr;
    platform::ScreenRect monitor;
  };
  for (const Layout& layout : {
           Layout{"--output DUMMY0 --mode m2560 --pos 0x0 --primary", {0, 0, 2560, 1600}},
           Layout{"--output DUMMY0 --mode m1280 --pos 0x0 --output DUMMY1 --mode m1440 --pos "
                  "1280x0 --primary",
                  {1280, 0, 1440, 900}},
       }) {
    SCOPED_TRACE(layout.xrandr);
    ASSERT_EQ(run(x + layout.xrandr), 0);
    std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
    auto monitor = screen->main_monitor();
    ASSERT_TRUE(monitor.has_value());
    EXPECT_EQ(*monitor, layout.monitor);
    auto control = open_control(screen);
    fs::path run_dir = dir_ / std::to_string(layout.monitor.width);
    fs::create_directories(run_dir);
    GridFixture grid(run_dir);
    ASSERT_TRUE(grid.reports("grid shown"));
    click_the_grid(control, grid);
    auto shot = control.take_screenshot();
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(jpeg_size(*shot), std::pair(1280, 800));
  }
  ::setenv("DISPLAY", outer_display.c_str(), 1);
}

}  // namespace

namespace {

// Under Wayland nothing here could reach other apps: control does not open, so a computer-mode
// run ends as unavailable instead of reporting actions that did nothing.
TEST(ComputerWayland, ControlAnswersUnavailable) {
  const char* before = std::getenv("XDG_SESSION_TYPE");
  const std::string saved = before ? before : "";
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto control = computer::ComputerControl::open(screen);
  ASSERT_FALSE(control.has_value());
  EXPECT_EQ(control.error().display(),
            "Screenshot error: computer control is not available in this session (it needs an "
            "X11 desktop)");
  EXPECT_FALSE(screen->move_pointer(1, 1).has_value());
  EXPECT_FALSE(screen->type("x").has_value());
  if (before) {
    ::setenv("XDG_SESSION_TYPE", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_SESSION_TYPE");
  }
}

}  // namespace
