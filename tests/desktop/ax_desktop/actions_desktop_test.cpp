// Element actions on a real desktop (run inside scripts/with-desktop): the GTK fixture operated
// through the element tools, with the change read back through AT-SPI and from the fixture's own
// report of what changed; keys typed on French and Russian/US layouts; and actions that must not
// touch the user's pointer or active window.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ax/app_target.h"
#include "ax/element.h"
#include "core/clock.h"
#include "core/codec.h"
#include "core/image.h"
#include "core/json.h"
#include "core/log.h"
#include "keys/post.h"
#include "linux_x11/desktop_services.h"
#include "linux_x11/x11_screen.h"
#include "panels/panel.h"
#include "rt/runtime.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/pyatspi.h"
#include "support/snapshot_ref.h"
#include "support/wait_until.h"
#include "ui_tools/ui_tools.h"

// Last: X11's headers define macros (Always, None, Status) that clash with ordinary names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using test::ref_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int run(const std::string& command) {
  return std::system(command.c_str());
}

// The pointer position and the active window, as the user has them.
struct UserState {
  int x = 0, y = 0;
  unsigned long active = 0;
  bool operator==(const UserState&) const = default;
};

UserState user_state(Display* display) {
  UserState state;
  Window root = DefaultRootWindow(display), child = 0, over = 0;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(display, root, &over, &child, &state.x, &state.y, &wx, &wy, &mask);
  Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (count == 1) state.active = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return state;
}

// What an assistive technology reads from the app of `pid` (pyatspi, outside this program): the
// text of each element with the AT-SPI role `role` (its name when it has no text), one a line,
// in tree order; with `state`, only of those in that state ("checked").
std::vector<std::string> atspi_texts(pid_t pid, const std::string& role,
                                     const std::string& state = "") {
  static constexpr const char* kScript = R"(
import sys, pyatspi
pid, role, state = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def walk(a, depth):
    if a is None or depth > 40: return
    if a.getRoleName() == role and (not state or a.getState().contains(getattr(pyatspi, "STATE_" + state.upper()))):
        try:
            text = a.queryText()
            print(text.getText(0, text.characterCount).replace("\n", "\\n"))
        except NotImplementedError:
            print(a.name)
    for child in a: walk(child, depth + 1)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid: walk(app, 0)
)";
  return test::pyatspi(kScript, {std::to_string(pid), role, state}).lines();
}

class ActionsDesktop : public ::testing::Test {
 public:
  // The whole core key map, to see that nothing stays remapped.
  static std::vector<KeySym> keyboard_map() {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(display_, &low, &high);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &per);
    std::vector<KeySym> out(map, map + (high - low + 1) * per);
    XFree(map);
    return out;
  }

 protected:
  static void SetUpTestSuite() {
    // The fixture is an installed app, found by its name as the model writes it.
    char pattern[] = "/tmp/ax-actions-data-XXXXXX";
    data_dir_ = ::mkdtemp(pattern);
    fs::create_directories(data_dir_ / "applications");
    fs::copy_file(fs::path(test::kFixtureDataDir) / "applications/marrowlight-fixture.desktop",
                  data_dir_ / "applications/marrowlight-fixture.desktop");
    ::setenv("XDG_DATA_DIRS", (data_dir_.string() + ":/usr/share").c_str(), 1);
    services_ = new linux_x11::DesktopServices(linux_x11::make_desktop_services());
    screen_ = linux_x11::make_x11_screen();
    display_ = XOpenDisplay(nullptr);
  }
  static void TearDownTestSuite() {
    if (display_) XCloseDisplay(display_);
    screen_.reset();
    delete services_;
    services_ = nullptr;
    fs::remove_all(data_dir_);
  }

  void SetUp() override {
    char pattern[] = "/tmp/ax-actions-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    run("setxkbmap us");
    fixture_ = start_fixture();
    ui_tools::TargetServices targets{runtime_, desktop(), std::make_shared<browser::BrowserSlot>(),
                                     [this] { return dir_; }, running_};
    // The screen as the computer tool observes it (this test shows no panels of the program).
    targets.screen = [screen = screen_] {
      return panels::take_screenshot_excluding_impl(panels::PanelSet{}, screen, core::real_clock());
    };
    services_ui_ = std::make_unique<ui_tools::UiTools>(std::move(targets), *services_->input);
  }
  void TearDown() override {
    if (fixture_ > 0) {
      ::kill(fixture_, SIGTERM);
      ::waitpid(fixture_, nullptr, 0);
    }
    run("setxkbmap us");
    fs::remove_all(dir_);
  }

  pid_t start_fixture(std::string option = "--rows", std::string count = "60") {
    return start_program({test::kAxFixture.c_str(), option, count});
  }

  // A program whose standard output goes to fixture.out, once its window is on the
  // accessibility bus and it is the frontmost app (after an earlier program ended, the window
  // manager may still name that program's window active for a moment).
  pid_t start_program(std::vector<std::string> args) {
    const pid_t pid = test::start_child({.argv = args, .output = dir_ / "fixture.out"});
    bool ready = test::wait_until(
        [&] {
          auto app = services_->accessibility->application(pid);
          ax::Desktop seen = desktop();
          auto front = ax::frontmost_app(seen);
          return app && ax::focused_window(*services_->accessibility, *app).has_value() && front &&
                 front->pid == pid;
        },
        30000ms, 20ms);
    EXPECT_TRUE(ready) << args.front() << " did not show a window";
    return pid;
  }

  ax::Desktop desktop() {
    return ax::Desktop{*services_->accessibility, *services_->workspace, *services_->windows,
                       core::real_clock()};
  }
  // Whether the app of `pid` is the frontmost app within 10 s.
  bool comes_to_front(pid_t pid) {
    return test::wait_until(
        [&] {
          ax::Desktop seen = desktop();
          auto front = ax::frontmost_app(seen);
          return front && front->pid == pid;
        },
        10s, 20ms);
  }

  // The fixture's report lines so far.
  std::vector<std::string> reported() {
    std::ifstream in(dir_ / "fixture.out");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  bool reports(const std::string& line) {
    return test::wait_until(
        [&] {
          auto lines = reported();
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        10s, 20ms);
  }

  std::string call(const std::string& name, const std::string& input,
                   api::AgentMode mode = api::AgentMode::Computer) {
    return output(name, input, mode).text;
  }
  ui_tools::UiToolOutput output(const std::string& name, const std::string& input,
                                api::AgentMode mode) {
    const core::Json json = core::parse_json(input).value();
    return rt::block_on(runtime_, services_ui_->call(name, json, mode));
  }

  // The entry's text read back through AT-SPI.
  std::string entry_text(const std::string& snapshot, const std::string& ref) {
    (void)snapshot;
    auto app = services_->accessibility->application(fixture_);
    EXPECT_TRUE(app.has_value());
    std::string found;
    std::function<void(const platform::AxElement&, int)> walk = [&](const platform::AxElement& e,
                                                                    int depth) {
      if (!found.empty() || depth > 12) return;
      auto role = ax::value_text(services_->accessibility->attribute(e, "AXRole"));
      if (role == "AXTextField") {
        auto name = services_->accessibility->attribute(e, "AXTitleUIElement");
        auto* label = std::get_if<platform::AxElement>(&name);
        if (label && ax::label(*services_->accessibility, *label) == "Patient name") {
          found = ax::value_text(services_->accessibility->attribute(e, "AXValue")).value_or("");
          if (found.empty()) found = "\x01";
          return;
        }
      }
      auto children = services_->accessibility->attribute(e, "AXChildren");
      if (auto* list = std::get_if<std::vector<platform::AxElement>>(&children))
        for (const auto& child : *list)
          walk(child, depth + 1);
    };
    walk(*app, 0);
    (void)ref;
    return found == "\x01" ? std::string() : found;
  }

  std::string name_ref() { return ref_of(call("ui_snapshot", "{}"), "textbox \"Patient name\""); }

  static inline linux_x11::DesktopServices* services_ = nullptr;
  static inline std::shared_ptr<platform::Screen> screen_;
  static inline Display* display_ = nullptr;
  static inline fs::path data_dir_;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<ui_tools::UiTools> services_ui_;
  fs::path dir_;
  pid_t fixture_ = 0;
};

TEST_F(ActionsDesktop, EveryActionChangesTheWidgetAndSaysSo) {
  const std::string snapshot = call("ui_snapshot", "{}");
  const std::string name = ref_of(snapshot, "textbox \"Patient name\"");
  const std::string consent = ref_of(snapshot, "checkbox \"Consent given\"");
  const std::string save = ref_of(snapshot, "button \"Save\"");
  const std::string combo = ref_of(snapshot, "popup \"[^\"]*\"");
  const std::string row = ref_of(snapshot, "row \"Row 1\"");

  const std::string text = "Zoë Ñúñez ☕ 😀";
  std::string out =
      call("ui_act", R"({"action":"fill","ref":")" + name + R"(","value":")" + text + R"("})");
  EXPECT_TRUE(out.starts_with("1. fill " + name + " \"" + text + "\" → ok\n\n")) << out;
  EXPECT_TRUE(reports("entry Patient name: " + text));
  EXPECT_EQ(entry_text(snapshot, name), text);

  out = call("ui_act", R"({"action":"check","ref":")" + consent + R"("})");
  EXPECT_TRUE(out.starts_with("1. check " + consent + " → ok (already checked)")) << out;
  out = call("ui_act", R"({"action":"uncheck","ref":")" + consent + R"("})");
  EXPECT_TRUE(out.starts_with("1. uncheck " + consent + " → ok\n")) << out;
  EXPECT_TRUE(reports("toggled Consent given: off"));

  out = call("ui_act", R"({"action":"click","ref":")" + save + R"("})");
  EXPECT_TRUE(out.starts_with("1. click " + save + " → ok\n")) << out;
  EXPECT_TRUE(reports("clicked Save"));

  out = call("ui_act", R"({"action":"select","ref":")" + combo + R"(","value":"afternoon"})");
  EXPECT_TRUE(out.starts_with("1. select " + combo + " \"afternoon\" → ok")) << out;
  EXPECT_TRUE(reports("chose Afternoon"));
  out = call("ui_act", R"({"action":"select","ref":")" + combo + R"(","value":"Evening"})");
  EXPECT_TRUE(out.starts_with("1. select " + combo +
                              " \"Evening\" → failed: no option \"Evening\"; options: Morning | "
                              "Afternoon"))
      << out;

  out = call("ui_act", R"({"action":"menu","path":"File > Print"})");
  EXPECT_TRUE(out.starts_with("1. menu \"File > Print\" → failed: menu item \"Print\" is disabled"))
      << out;
  out = call("ui_act", R"({"action":"menu","path":"File > Export as PDF..."})");
  EXPECT_TRUE(out.starts_with("1. menu \"File > Export as PDF...\" → ok")) << out;
  EXPECT_TRUE(reports("menu Export as PDF…"));

  out = call("ui_act", R"({"action":"scroll","ref":")" + row + R"(","direction":"down"})");
  EXPECT_TRUE(out.starts_with("1. scroll down in " + row + " → ok")) << out;
  EXPECT_TRUE(reports("scrolled"));

  // A batch stops at its first failure; the change report still follows.
  out = call("ui_batch", R"({"actions":[{"action":"click","ref":")" + save +
                             R"("},{"action":"select","ref":")" + save +
                             R"(","value":"x"},{"action":"click","ref":")" + save + R"("}]})");
  EXPECT_TRUE(out.starts_with("1. click " + save + " → ok\n2. select " + save +
                              " \"x\" → failed: select works on popups and combo boxes, not "
                              "button\nStopped at the first failure; 1 later step(s) not run.\n\n"))
      << out;
}

// A table's row, which AT-SPI does not have as an object, is clicked by selecting it through the
// table; the change report shows the selection move.
TEST_F(ActionsDesktop, ClickingATableRowSelectsIt) {
  ::kill(fixture_, SIGTERM);
  ::waitpid(fixture_, nullptr, 0);
  fixture_ = start_fixture("--table", "30");
  const std::string snapshot = call("ui_snapshot", "{}");
  const std::string first = ref_of(snapshot, R"(row "MRN 1 \| Patient 1 \| Ward A \| Bed 1")");
  const std::string third = ref_of(snapshot, R"(row "MRN 3 \| Patient 3 \| Ward A \| Bed 3")");
  std::string out = call("ui_act", R"({"action":"click","ref":")" + third + R"("})");
  EXPECT_TRUE(reports("selected MRN 3"));
  EXPECT_EQ(out, "1. click " + third + " → ok (selected)\n\n" +
                     "App: Marrowlight Fixture — window Patient list\n"
                     "Changes since the last snapshot:\n" +
                     "~ [" + first + "] row \"MRN 1 | Patient 1 | Ward A | Bed 1\"\n" + "~ [" +
                     third + "] row \"MRN 3 | Patient 3 | Ward A | Bed 3\" selected");
}

// gtk3-widget-factory (GTK's own demo): a toggle button is checked and unchecked as a check box,
// the change report names it alone; checking a box that is checked already changes nothing, and
// the report says so (its sliders, read again, are not reported).
TEST_F(ActionsDesktop, TheWidgetFactorysToggleButtonsAndCheckBoxesAreCheckedAsTheyAre) {
  ::kill(fixture_, SIGTERM);
  ::waitpid(fixture_, nullptr, 0);
  fixture_ = start_program({"gtk3-widget-factory"});
  const std::string app = R"("app":")" + std::to_string(fixture_) + R"(")";
  const std::string snapshot = call("ui_snapshot", "{" + app + "}");
  const std::string toggle = ref_of(snapshot, R"(checkbox "togglebutton" unchecked\n)");
  const std::string ticked = ref_of(snapshot, R"(checkbox "checkbutton" checked\n)");
  const std::string header = "App: Widget Factory\n";

  std::string out = call("ui_act", R"({"action":"check","ref":")" + toggle + R"(",)" + app + "}");
  EXPECT_EQ(out, "1. check " + toggle + " → ok\n\n" + header +
                     "Changes since the last snapshot:\n~ [" + toggle +
                     "] checkbox \"togglebutton\" checked")
      << out;
  out = call("ui_act", R"({"action":"uncheck","ref":")" + toggle + R"(",)" + app + "}");
  EXPECT_EQ(out, "1. uncheck " + toggle + " → ok\n\n" + header +
                     "Changes since the last snapshot:\n~ [" + toggle +
                     "] checkbox \"togglebutton\" unchecked")
      << out;
  out = call("ui_act", R"({"action":"check","ref":")" + ticked + R"(",)" + app + "}");
  EXPECT_EQ(out, "1. check " + ticked + " → ok (already checked)\n\n" + header +
                     "No change in the element tree.")
      << out;
}

TEST_F(ActionsDesktop, BackgroundActionsLeaveThePointerAndTheActiveWindowAlone) {
  // In browser mode with the app's other window in front, and with the screen while another app
  // covers the form: the actions reach the form without the pointer or the active window moving,
  // and focusing, which would raise the form, is refused.
  struct Case {
    const char* what;
    api::AgentMode mode;
    bool cover;
  } cases[] = {
      {"browser mode", api::AgentMode::Browser, false},
      {"another app in front", api::AgentMode::Computer, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string app = R"("app":")" + std::to_string(fixture_) + R"(")";
    ::kill(fixture_, SIGUSR2);  // the form in front again
    std::string snapshot;
    ASSERT_TRUE(test::wait_until(
        [&] {
          snapshot = call("ui_snapshot", "{" + app + "}", c.mode);
          return snapshot.find("Patient name") != std::string::npos;
        },
        10s, 20ms));
    const std::string save = ref_of(snapshot, "button \"Save\"");
    const std::string name = ref_of(snapshot, "textbox \"Patient name\"");
    const unsigned long form = user_state(display_).active;
    pid_t cover = 0;
    if (c.cover) {
      cover = test::start_child({.argv = {test::kAxFixture, "--cover"}});
    } else {
      ::kill(fixture_, SIGUSR1);
    }
    ASSERT_TRUE(test::wait_until(
        [&] {
          Window w = user_state(display_).active;
          return w != 0 && w != form;
        },
        10s, 20ms));
    std::this_thread::sleep_for(300ms);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 1000, 700);
    XSync(display_, False);
    const UserState before = user_state(display_);
    const std::string value = std::string("Background ") + (c.cover ? "2" : "1");

    std::string out = call("ui_batch",
                           "{" + app + R"(,"actions":[{"action":"click","ref":")" + save +
                               R"("},{"action":"fill","ref":")" + name + R"(","value":")" + value +
                               R"("},{"action":"press","ref":")" + name +
                               R"(","key":"cmd+a"},{"action":"focus","ref":")" + name + R"("}]})",
                           c.mode);
    // A shortcut sent to a window behind others selects nothing the field shows, and the answer
    // says so. Taking the focus would raise the form: it is refused, saying what to do instead.
    EXPECT_TRUE(out.starts_with(
        "1. click " + save + " → ok\n2. fill " + name + " \"" + value +
        "\" → ok\n3. press cmd+a on " + name +
        " → ok (no visible change in the element)\n4. focus " + name +
        " → failed: focusing would bring the app's window to the front, so the focus was left "
        "where it is; fill types into a field without it" +
        (c.mode == api::AgentMode::Browser ? ", or call request_screen to use the screen\n"
                                           : ", or focus the app's window first\n")))
        << out;
    EXPECT_TRUE(reports("clicked Save"));
    EXPECT_TRUE(reports("entry Patient name: " + value));
    std::this_thread::sleep_for(300ms);  // a window raised by the actions is active by now
    EXPECT_EQ(user_state(display_), before);
    if (cover > 0) {
      ::kill(cover, SIGTERM);
      ::waitpid(cover, nullptr, 0);
    }
  }
}

// The image that comes with a snapshot: in computer mode the whole screen at the size of the
// space the model clicks in, not the form's window; in browser mode the form's window.
TEST_F(ActionsDesktop, TheScreenshotIsTheScreenInComputerModeAndTheWindowInBrowserMode) {
  auto dimensions = [](const ui_tools::UiToolOutput& out) {
    EXPECT_TRUE(out.screenshot.has_value()) << out.text;
    auto bytes = core::base64_decode(out.screenshot.value_or(""));
    if (!bytes) return std::pair{0, 0};
    auto header = core::Image::probe(*bytes);
    if (!header) return std::pair{0, 0};
    return std::pair{header->width, header->height};
  };
  const std::string input = R"({"app":")" + std::to_string(fixture_) + R"(","screenshot":true})";
  EXPECT_EQ(dimensions(output("ui_snapshot", input, api::AgentMode::Computer)),
            (std::pair{1280, 800}));
  // The form as the fixture sizes it, without the window manager's frame.
  EXPECT_EQ(dimensions(output("ui_snapshot", input, api::AgentMode::Browser)),
            (std::pair{640, 480}));
}

// Under Wayland the fixture runs all the same (on XWayland), but nothing here can read or drive
// it: every element tool answers with the permission text naming an X11 session, whether the call
// names the app (by name, pid, or an app that is not installed) or means the one in front; none of
// them says the app is missing or that no app is in front.
TEST_F(ActionsDesktop, UnderWaylandEveryElementToolAnswersWithThePermissionText) {
  const char* before = std::getenv("XDG_SESSION_TYPE");
  const std::string saved = before ? before : "";
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  auto services = std::make_shared<linux_x11::DesktopServices>(linux_x11::make_desktop_services());
  if (before) {
    ::setenv("XDG_SESSION_TYPE", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_SESSION_TYPE");
  }
  ui_tools::TargetServices targets{runtime_,
                                   ax::Desktop{*services->accessibility, *services->workspace,
                                               *services->windows, core::real_clock()},
                                   std::make_shared<browser::BrowserSlot>(),
                                   [this] { return dir_; },
                                   running_,
                                   services};
  ui_tools::UiTools tools(std::move(targets), *services->input);
  const std::string pid = std::to_string(fixture_);
  const std::vector<std::string> reported_before = reported();
  // The step that helps there: the desktop's switch changes nothing under Wayland.
  const std::string kPermission =
      "Error: Marrowlight needs Accessibility permission (log in to an X11 session, e.g. "
      "\u201cGNOME on Xorg\u201d at the login screen).";
  struct Case {
    const char* tool;
    std::string input;
  };
  const Case cases[] = {
      {"ui_snapshot", "{}"},
      {"ui_snapshot", R"({"app":"Marrowlight Fixture"})"},
      {"ui_snapshot", R"({"app":")" + pid + R"("})"},
      {"ui_snapshot", R"({"app":"Not An Installed App"})"},
      {"ui_act", R"({"action":"click","ref":"e1"})"},
      {"ui_act", R"({"app":"Marrowlight Fixture","action":"click","ref":"e1"})"},
      {"fill_fields", R"({"fields":[{"ref":"e1","value":"Ada"}]})"},
      {"fill_fields", R"({"app":")" + pid + R"(","fields":[{"ref":"e1","value":"Ada"}]})"},
      {"ui_batch", R"({"actions":[{"action":"click","ref":"e1"}]})"},
      {"ui_batch", R"({"app":"marrowlight fixture","actions":[{"action":"click","ref":"e1"}]})"},
  };
  for (const Case& c : cases) {
    const core::Json json = core::parse_json(c.input).value();
    auto out = rt::block_on(runtime_, tools.call(c.tool, json, api::AgentMode::Computer));
    EXPECT_EQ(out.text, kPermission) << c.tool << " " << c.input;
    EXPECT_FALSE(out.screenshot.has_value()) << c.tool << " " << c.input;
  }
  // Nothing was typed or clicked into the fixture meanwhile.
  EXPECT_EQ(reported(), reported_before);
}

TEST_F(ActionsDesktop, KeysAreFoundOnTheCurrentLayout) {
  const std::string name = name_ref();
  // French: é and a have their own keys; cmd+a is Control with the key that types a.
  ASSERT_EQ(run("setxkbmap fr"), 0);
  for (const char* key : {"é", "a", "A"}) {
    std::string out =
        call("ui_act", R"({"action":"press","ref":")" + name + R"(","key":")" + key + R"("})");
    EXPECT_TRUE(out.starts_with("1. press")) << out;
  }
  EXPECT_TRUE(test::wait_until([&] { return entry_text("", name) == "éaa"; }, 10s, 20ms))
      << entry_text("", name);
  call("ui_act", R"({"action":"press","ref":")" + name + R"(","key":"cmd+a"})");
  call("ui_act", R"({"action":"press","ref":")" + name + R"(","key":"cmd+c"})");
  EXPECT_TRUE(reports("copied: éaa"));

  // Russian first, US second: Cyrillic is typed, and the Latin chord uses the US group.
  ASSERT_EQ(run("setxkbmap -layout ru,us"), 0);
  const std::string text = "мир, café 😀";
  call("ui_act", R"({"action":"fill","ref":")" + name + R"(","value":""})");
  const std::vector<KeySym> map_before = keyboard_map();
  auto typed =
      keys::post::type_to_pid(*services_->input, fixture_, text, platform::Delivery::Foreground);
  ASSERT_TRUE(typed.has_value()) << typed.error().message();
  EXPECT_TRUE(test::wait_until([&] { return entry_text("", name) == text; }, 10s, 20ms))
      << entry_text("", name);
  call("ui_act", R"({"action":"press","ref":")" + name + R"(","key":"cmd+a"})");
  call("ui_act", R"({"action":"press","ref":")" + name + R"(","key":"cmd+c"})");
  EXPECT_TRUE(reports("copied: " + text));

  // The spare key code borrowed for é and the emoji is given back.
  EXPECT_EQ(keyboard_map(), map_before);
  // Nothing is left held: no key is down after the chords.
  char keys[32];
  XQueryKeymap(display_, keys);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(keys[i], 0) << "a key is still down";
}

TEST_F(ActionsDesktop, CapsLockStillTypesTheIntendedCase) {
  const std::string name = name_ref();
  call("ui_act", R"({"action":"fill","ref":")" + name + R"(","value":""})");
  XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
  XSync(display_, False);
  auto typed =
      keys::post::type_to_pid(*services_->input, fixture_, "Ab", platform::Delivery::Foreground);
  ASSERT_TRUE(typed.has_value());
  EXPECT_TRUE(test::wait_until([&] { return entry_text("", name) == "Ab"; }, 10s, 20ms))
      << entry_text("", name);
  // Caps Lock is on again afterwards, as the user left it.
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  EXPECT_TRUE(state.locked_mods & LockMask);
  XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
  XSync(display_, False);
}

// gtk3-widget-factory behind another window, driven without the screen: keys reach the spin
// button and the entry named (the factory's own focus is elsewhere, and the keyboard's focus is
// on the window in front), and a key that changes nothing says so instead of "ok".
TEST_F(ActionsDesktop, KeysReachAWidgetFactoryBehindAnotherWindow) {
  ::kill(fixture_, SIGTERM);
  ::waitpid(fixture_, nullptr, 0);
  fixture_ = start_program({"gtk3-widget-factory"});
  const std::string app = R"("app":")" + std::to_string(fixture_) + R"(")";
  const std::string snapshot = call("ui_snapshot", "{" + app + "}", api::AgentMode::Browser);
  // Named by the text on its row, as the model reads it.
  const std::string spin = ref_of(snapshot, R"(stepper "label" = "50"\n)");
  const std::string entry = ref_of(snapshot, R"(textbox = "entry"\n)");
  const pid_t cover = test::start_child({.argv = {test::kAxFixture, "--cover"}});
  ASSERT_TRUE(comes_to_front(cover));
  auto press = [&](const std::string& ref, const std::string& key) {
    std::string out = call(
        "ui_act", R"({"action":"press","ref":")" + ref + R"(","key":")" + key + R"(",)" + app + "}",
        api::AgentMode::Browser);
    return out.substr(0, out.find('\n'));
  };
  EXPECT_EQ(press(spin, "Up"), "1. press Up on " + spin + " → ok");
  EXPECT_EQ(press(entry, "x"), "1. press x on " + entry + " → ok");
  EXPECT_EQ(press(entry, "End"), "1. press End on " + entry + " → ok");
  EXPECT_EQ(press(entry, "z"), "1. press z on " + entry + " → ok");
  EXPECT_EQ(press(entry, "End"),
            "1. press End on " + entry + " → failed: the key had no visible effect on the element");
  auto texts = atspi_texts(fixture_, "spin button");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "51"), texts.end())
      << ::testing::PrintToString(texts);
  texts = atspi_texts(fixture_, "text");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "xentryz"), texts.end())
      << ::testing::PrintToString(texts);
  ::kill(cover, SIGTERM);
  ::waitpid(cover, nullptr, 0);
}

// GTK 4 (gtk4-demo's own demos) in front and behind another window: a fill and a check box's
// clicks answer what the widgets then show, as an assistive technology reads them back. GTK 4
// gives its elements' places within their window and answers a request for a field's whole text
// with none: the fill read as failed and was typed twice, and the pointer missed the box.
// Behind another window GTK 4 drops the pointer events a click of a box without an action needs,
// and the answer says the box did not change.
TEST_F(ActionsDesktop, GtkFourFillsAndChecksAnswerWhatTheWidgetsShow) {
  ::kill(fixture_, SIGTERM);
  ::waitpid(fixture_, nullptr, 0);
  fixture_ = 0;
  const pid_t entry = start_program({"gtk4-demo", "--run=entry_undo"});
  const pid_t groups = start_program({"gtk4-demo", "--run=sizegroup"});
  auto ticked = [&] {
    auto checked = atspi_texts(groups, "check box", "checked");
    return std::find(checked.begin(), checked.end(), "_Enable grouping") != checked.end();
  };
  struct Step {
    const char* action;
    std::string outcome;
    bool ticked_after;
  };
  struct Case {
    const char* what;
    api::AgentMode mode;
    bool cover;
    std::string value;
    std::vector<Step> steps;
  } cases[] = {
      {"in front",
       api::AgentMode::Computer,
       false,
       "Ward 7",
       {{"uncheck", "ok", false},
        {"check", "ok", true},
        {"click", "ok (clicked with the pointer)", false},
        {"click", "ok (clicked with the pointer)", true}}},
      {"behind another window",
       api::AgentMode::Browser,
       true,
       "Ward 8",
       {{"uncheck", "failed: the checkbox did not change", true},
        {"click", "failed: the checkbox did not change", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t cover = 0;
    if (c.cover) {
      cover = test::start_child({.argv = {test::kAxFixture, "--cover"}});
      ASSERT_TRUE(comes_to_front(cover));
    }
    // The first line of the answer to `action` on the app's element matching `pattern`.
    auto act = [&](pid_t pid, const std::string& pattern, const std::string& action,
                   const std::string& extra) {
      const std::string app = R"("app":")" + std::to_string(pid) + R"(")";
      if (!c.cover) {
        services_->workspace->activate(pid, std::nullopt);
        EXPECT_TRUE(comes_to_front(pid));
      }
      const std::string ref = ref_of(call("ui_snapshot", "{" + app + "}", c.mode), pattern);
      const std::string out =
          call("ui_act",
               "{" + app + R"(,"action":")" + action + R"(","ref":")" + ref + "\"" + extra + "}",
               c.mode);
      return std::pair{ref, out.substr(0, out.find('\n'))};
    };
    auto [field, filled] =
        act(entry, R"(textbox "GtkEntry")", "fill", R"(,"value":")" + c.value + "\"");
    EXPECT_EQ(filled, "1. fill " + field + " \"" + c.value + "\" → ok");
    EXPECT_EQ(atspi_texts(entry, "text"), std::vector<std::string>{c.value});
    for (const Step& step : c.steps) {
      auto [box, answer] = act(groups, R"(checkbox "_Enable grouping")", step.action, "");
      EXPECT_EQ(answer, "1. " + std::string(step.action) + " " + box + " → " + step.outcome);
      EXPECT_EQ(ticked(), step.ticked_after) << step.action;
    }
    if (cover > 0) {
      ::kill(cover, SIGTERM);
      ::waitpid(cover, nullptr, 0);
    }
  }
  for (pid_t p : {entry, groups}) {
    ::kill(p, SIGTERM);
    ::waitpid(p, nullptr, 0);
  }
}

// mousepad's menus are their own titles and hold submenus among their items (Edit's "Paste
// Special" comes before "Select All"): a path names the menu's own items, and a submenu's too.
// Each effect is read by pyatspi: the selection, the text, the bars shown.
TEST_F(ActionsDesktop, AGtkMenuWithSubmenusIsWalkedByItsOwnItems) {
  char pattern[] = "/tmp/ax-mousepad-XXXXXX";
  const fs::path config = ::mkdtemp(pattern);
  const pid_t pad = start_program({"env", "XDG_CONFIG_HOME=" + config.string(), "mousepad"});
  const std::string app = R"("app":")" + std::to_string(pad) + R"(")";
  const std::string area = ref_of(call("ui_snapshot", "{" + app + "}"), "textarea");
  std::string out = call(
      "ui_act", "{" + app + R"(,"action":"fill","ref":")" + area + R"(","value":"ward seven"})");
  EXPECT_TRUE(out.starts_with("1. fill " + area + " \"ward seven\" → ok")) << out;
  auto run = [&](const std::string& body) {
    return test::pyatspi("import pyatspi\npid = " + std::to_string(pad) +
                         "\ndef walk(a, depth):\n    if a is None or depth > 40: return\n"
                         "    yield a\n    for c in a:\n        yield from walk(c, depth + 1)\n"
                         "app = next(a for a in pyatspi.Registry.getDesktop(0) if a and "
                         "a.get_process_id() == pid)\n" +
                         body)
        .output;
  };
  // The text and its selection, as "text|start-end".
  auto text = [&] {
    return run(
        "for a in walk(app, 0):\n"
        "    if a.getRoleName() == \"text\" and a.getState().contains(pyatspi.STATE_MULTI_LINE):\n"
        "        t = a.queryText()\n"
        "        s = t.getSelection(0) if t.getNSelections() else (0, 0)\n"
        "        print(\"%s|%d-%d\" % (t.getText(0, -1), s[0], s[1]))\n"
        "        break\n");
  };
  // Whether the bar of role `role` is on the screen. (mousepad's toggle items are plain menu
  // items on the bus, with no checked state to read; the bar they show or hide is read instead.)
  auto showing = [&](const std::string& role) {
    return run(
        "for a in walk(app, 0):\n"
        "    if a.getRoleName() == \"" +
        role +
        "\":\n"
        "        print(a.getState().contains(pyatspi.STATE_SHOWING))\n"
        "        break\n");
  };
  ASSERT_TRUE(test::wait_until([&] { return text() == "ward seven|0-0\n"; }, 10s, 20ms)) << text();

  out = call("ui_act", "{" + app + R"(,"action":"menu","path":"Edit > Select All"})");
  EXPECT_TRUE(out.starts_with("1. menu \"Edit > Select All\" → ok")) << out;
  EXPECT_TRUE(test::wait_until([&] { return text() == "ward seven|0-10\n"; }, 10s, 20ms)) << text();

  out = call("ui_act", "{" + app + R"(,"action":"menu","path":"Edit > Convert > To Uppercase"})");
  EXPECT_TRUE(out.starts_with("1. menu \"Edit > Convert > To Uppercase\" → ok")) << out;
  EXPECT_TRUE(test::wait_until([&] { return text().starts_with("WARD SEVEN|"); }, 10s, 20ms))
      << text();

  for (const auto& [path, role] :
       {std::pair{"View > Statusbar", "status bar"}, std::pair{"View > Toolbar", "tool bar"}}) {
    SCOPED_TRACE(path);
    const std::string before = showing(role);
    ASSERT_TRUE(before == "True\n" || before == "False\n") << before;
    out = call("ui_act", "{" + app + R"(,"action":"menu","path":")" + path + "\"}");
    EXPECT_TRUE(out.starts_with("1. menu \"" + std::string(path) + "\" → ok")) << out;
    EXPECT_TRUE(test::wait_until([&] { return showing(role) != before; }, 10s, 20ms))
        << showing(role);
  }
  out = call("ui_act", "{" + app + R"(,"action":"menu","path":"Edit > Redo All"})");
  EXPECT_TRUE(
      out.starts_with("1. menu \"Edit > Redo All\" → failed: no menu item \"Redo All\"; "
                      "available: Undo | Redo | Cut | Copy | Paste | Paste Special | "))
      << out;
  fs::remove_all(config);
}

// In Background mode an app launched by name does not keep the front: the window manager here
// focuses every new window, and the front goes back to the window the user had, as the X
// server's active window shows.
TEST_F(ActionsDesktop, InBackgroundModeALaunchedAppLeavesTheUsersWindowInFront) {
  std::vector<std::string> log;
  core::set_log_sink([&](core::LogStream, const std::string& line) { log.push_back(line); });
  const UserState before = user_state(display_);
  ASSERT_NE(before.active, 0UL);
  std::string out = call("ui_snapshot", R"({"app":"Mousepad"})", api::AgentMode::Browser);
  core::set_log_sink({});
  EXPECT_TRUE(out.starts_with("App: Mousepad — window ")) << out;
  auto pad = services_->workspace->running_process("mousepad");
  ASSERT_TRUE(pad.has_value());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(user_state(display_).active, before.active);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "[ax] launched Mousepad; the window manager brought it to the front, and "
                      "the window in front before it was given the front back (Background mode)"),
            log.end())
      << ::testing::PrintToString(log);
  ::kill(*pad, SIGTERM);
  ::waitpid(*pad, nullptr, 0);
}

// FeatherPad, a Qt 5 app from Debian: read with its text area and tabs, its text filled, a menu
// item and a tab pressed through Qt's own actions ("Press"), each checked by an assistive
// technology's read. Asking Qt 5 for all of an element's properties at once crashed the app on
// the first read, which then showed no tree; Qt's menus hold their items in a popup menu.
TEST_F(ActionsDesktop, AQtAppIsReadFilledAndPressed) {
  ::kill(fixture_, SIGTERM);
  ::waitpid(fixture_, nullptr, 0);
  // Started as a user starts it: the accessibility bus's switch, on here, is all Qt needs.
  fixture_ = start_program({"featherpad"});
  const pid_t pad = fixture_;
  const std::string app = R"("app":")" + std::to_string(pad) + R"(")";
  std::string snapshot = call("ui_snapshot", "{" + app + "}");
  EXPECT_TRUE(snapshot.starts_with("App: FeatherPad — window Untitled\n")) << snapshot;
  EXPECT_NE(snapshot.find("\ntablist \"Untitled\"\n  [e"), std::string::npos) << snapshot;
  const std::string area = ref_of(snapshot, "textarea focused\n");
  const std::string first_tab = ref_of(snapshot, R"(tab "Untitled")");

  std::string out = call(
      "ui_act", "{" + app + R"(,"action":"fill","ref":")" + area + R"(","value":"Ward 7 notes"})");
  EXPECT_TRUE(out.starts_with("1. fill " + area + " \"Ward 7 notes\" → ok\n")) << out;
  auto shown = [&] { return atspi_texts(pad, "text", "showing"); };
  auto holds = [](const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  EXPECT_TRUE(holds(shown(), "Ward 7 notes")) << ::testing::PrintToString(shown());

  out = call("ui_act", "{" + app + R"(,"action":"menu","path":"File > New"})");
  EXPECT_TRUE(out.starts_with("1. menu \"File > New\" → ok\n")) << out;
  EXPECT_TRUE(test::wait_until([&] { return atspi_texts(pad, "page tab").size() == 2; }, 10s, 20ms))
      << ::testing::PrintToString(atspi_texts(pad, "page tab"));
  EXPECT_TRUE(test::wait_until([&] { return !holds(shown(), "Ward 7 notes"); }, 10s, 20ms));

  out = call("ui_act", "{" + app + R"(,"action":"click","ref":")" + first_tab + R"("})");
  EXPECT_TRUE(out.starts_with("1. click " + first_tab + " → ok\n")) << out;
  EXPECT_TRUE(test::wait_until([&] { return holds(shown(), "Ward 7 notes"); }, 10s, 20ms))
      << ::testing::PrintToString(shown());
  int status = 0;
  EXPECT_EQ(::waitpid(pad, &status, WNOHANG), 0) << "FeatherPad ended with status " << status;
}

}  // namespace
