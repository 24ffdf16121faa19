// Firefox ESR, a browser the clinic runs that nobody here wrote, read and driven through AT-SPI
// on a real desktop (run inside scripts/with-desktop): a local intake form with fields, a check
// box below the fold and a submit button that shows the browser's own validation. Each result
// is checked against what pyatspi reads from Firefox. One Firefox serves the whole suite: its
// start takes seconds, and the tests put the form back as it was (a reload) before each case.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "ax/app_target.h"
#include "core/clock.h"
#include "core/json.h"
#include "linux_x11/desktop_services.h"
#include "linux_x11/x11_screen.h"
#include "panels/panel.h"
#include "rt/runtime.h"
#include "support/child_process.h"
#include "support/pyatspi.h"
#include "support/snapshot_ref.h"
#include "support/wait_until.h"
#include "ui_tools/ui_tools.h"

// Last: X11's headers define macros (Always, None, Status) that clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using test::ref_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The form: two required fields in their labels, a third named by aria-label alone (its label
// gives no action to press), and, a screen's height below them, a slider, which only the pointer
// moves, a consent box whose label stands beside it and the submit button. Submitting it empty has
// Firefox mark the fields invalid and show its message.
constexpr const char* kForm = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Ward intake form</title>
<style>body{font:16px sans-serif;margin:20px} label{display:block;margin:8px 0}
.spacer{height:1400px}</style></head>
<body>
<script>history.scrollRestoration = "manual";</script>
<h1>Ward intake</h1>
<form id="intake" autocomplete="off" onsubmit="event.preventDefault(); document.getElementById('done').textContent='Submitted';">
<label>Patient name <input id="name" required></label>
<label>MRN <input id="mrn" required></label>
<p>Bed <input id="bed" aria-label="Bed"></p>
<div class="spacer"></div>
<p>Pain score <input type="range" id="pain" aria-label="Pain score" min="0" max="10" value="0" style="width:400px"></p>
<p><input type="checkbox" id="consent"> <label for="consent" style="display:inline">Consent given</label></p>
<button type="submit">Submit</button>
</form>
<p id="done"></p>
</body></html>
)";

// Settings of the throw-away profile: no first-run pages or questions in other tabs. The New Tab
// page Firefox loads ahead in the background is left as it comes.
constexpr const char* kPrefs = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.auto", false);
)";

// What pyatspi, outside this program, reads from the app of `pid`: for every element of the
// AT-SPI role `role` named `name`, one line of its states among focused, checked, showing and
// invalid-entry, its number when it has one, and its text when it has one ("focused checked =
// 5 | text").
std::vector<std::string> atspi_read(pid_t pid, const std::string& role, const std::string& name) {
  static constexpr const char* kScript = R"(
import sys, pyatspi
pid, role, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
wanted = [("focused", pyatspi.STATE_FOCUSED), ("checked", pyatspi.STATE_CHECKED),
          ("showing", pyatspi.STATE_SHOWING), ("invalid", pyatspi.STATE_INVALID_ENTRY)]
def walk(a, depth):
    if a is None or depth > 40: return
    if a.getRoleName() == role and a.name == name:
        states = a.getState()
        line = " ".join(w for w, s in wanted if states.contains(s))
        try:
            line += " = %g" % a.queryValue().currentValue
        except NotImplementedError:
            pass
        try:
            text = a.queryText()
            line += " | " + text.getText(0, text.characterCount)
        except NotImplementedError:
            pass
        print(line)
    for child in a: walk(child, depth + 1)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid: walk(app, 0)
)";
  return test::pyatspi(kScript, {std::to_string(pid), role, name}).lines();
}

// Where pyatspi places the first element of the role `role` named `name` on the screen.
std::optional<std::array<int, 4>> atspi_frame(pid_t pid, const std::string& role,
                                              const std::string& name) {
  static constexpr const char* kScript = R"(
import sys, pyatspi
pid, role, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def walk(a, depth):
    if a is None or depth > 40: return False
    if a.getRoleName() == role and a.name == name:
        e = a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(e.x, e.y, e.width, e.height)
        return True
    return any(walk(child, depth + 1) for child in a)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid: walk(app, 0)
)";
  std::istringstream in(test::pyatspi(kScript, {std::to_string(pid), role, name}).output);
  std::array<int, 4> frame{};
  if (!(in >> frame[0] >> frame[1] >> frame[2] >> frame[3])) return std::nullopt;
  return frame;
}

// A window of this process over a part of the screen, as the program's panel floats over the
// apps: it names this process and takes the clicks that land on it.
class WindowOfOurs {
 public:
  explicit WindowOfOurs(const std::array<int, 4>& frame) : display_(XOpenDisplay(nullptr)) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x202020;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), frame[0], frame[1],
                            static_cast<unsigned>(frame[2]), static_cast<unsigned>(frame[3]), 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display_, window_, ButtonPressMask | ButtonReleaseMask);
    long pid = ::getpid();
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~WindowOfOurs() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  void warp(int x, int y) {
    XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }
  // Where the pointer is on the screen.
  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }
  // Whether a press reached this window.
  bool pressed() {
    XSync(display_, False);
    XEvent event;
    return XCheckTypedWindowEvent(display_, window_, ButtonPress, &event);
  }

 private:
  Display* display_;
  Window window_ = 0;
};

class FirefoxDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/firefox-desktop-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    fs::create_directories(dir_ / "profile");
    std::ofstream(dir_ / "profile/user.js") << kPrefs;
    std::ofstream(dir_ / "form.html") << kForm;
    services_ = new linux_x11::DesktopServices(linux_x11::make_desktop_services());
    screen_ = linux_x11::make_x11_screen();
    firefox_ = test::start_child({.argv = {"firefox-esr", "-profile", (dir_ / "profile").string(),
                                           "-no-remote", "file://" + (dir_ / "form.html").string()},
                                  .output = dir_ / "firefox.out"});
  }
  static void TearDownTestSuite() {
    if (firefox_ > 0) {
      ::kill(firefox_, SIGTERM);
      ::waitpid(firefox_, nullptr, 0);
    }
    screen_.reset();
    delete services_;
    services_ = nullptr;
    fs::remove_all(dir_);
  }

  void SetUp() override {
    ASSERT_GT(firefox_, 0);
    ui_tools::TargetServices targets{runtime_, desktop(), std::make_shared<browser::BrowserSlot>(),
                                     [] { return dir_; }, running_};
    targets.screen = [screen = screen_] {
      return panels::take_screenshot_excluding_impl(panels::PanelSet{}, screen, core::real_clock());
    };
    tools_ = std::make_unique<ui_tools::UiTools>(std::move(targets), *services_->input);
    // The form as it loaded, at the top of the page, once Firefox's tree shows it.
    ASSERT_TRUE(test::wait_until(
        [&] { return !atspi_read(firefox_, "entry", "Patient name").empty(); }, 60000ms, 50ms))
        << "Firefox did not show the form";
    reload();
  }

  // Reloads the form (F5, pressed through AT-SPI's own key synthesis): the page keeps neither
  // the fields' text nor its scroll position over a reload.
  void reload() {
    test::pyatspi(
        "import pyatspi; pyatspi.Registry.generateKeyboardEvent(0xffc2, None, pyatspi.KEY_SYM)");
    ASSERT_TRUE(test::wait_until(
        [&] {
          auto name = atspi_read(firefox_, "entry", "Patient name");
          auto box = atspi_read(firefox_, "check box", "Consent given");
          return name.size() == 1 && name.front().starts_with("showing") &&
                 name.front().ends_with(" | ") && box.size() == 1 &&
                 box.front().find("checked") == std::string::npos;
        },
        10s, 50ms))
        << "the form did not come back empty";
  }

  static std::string app_field() { return R"("app":")" + std::to_string(firefox_) + "\""; }
  static std::string app() { return "{" + app_field() + "}"; }

  ax::Desktop desktop() {
    return ax::Desktop{*services_->accessibility, *services_->workspace, *services_->windows,
                       core::real_clock()};
  }

  std::string call(const std::string& name, const std::string& input) {
    const core::Json json = core::parse_json(input).value();
    return rt::block_on(runtime_, tools_->call(name, json, api::AgentMode::Computer)).text;
  }

  std::string act(const std::string& action, const std::string& ref,
                  const std::string& extra = "") {
    return call("ui_act", "{" + app_field() + R"(,"action":")" + action + R"(","ref":")" + ref +
                              "\"" + extra + "}");
  }

  static inline linux_x11::DesktopServices* services_ = nullptr;
  static inline std::shared_ptr<platform::Screen> screen_;
  static inline fs::path dir_;
  static inline pid_t firefox_ = 0;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<ui_tools::UiTools> tools_;
};

// Firefox keeps the New Tab page it loads ahead, and any tab in the background, among the
// window's documents, not shown: their links are no part of what the user sees.
TEST_F(FirefoxDesktop, OnlyTheShownDocumentIsRead) {
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto tab = atspi_read(firefox_, "document web", "New Tab");
        return tab.size() == 1 && tab.front().find("showing") == std::string::npos;
      },
      30000ms, 50ms))
      << "Firefox loaded no New Tab page ahead";
  ASSERT_FALSE(atspi_read(firefox_, "link", "Wikipedia").empty());
  const std::string snapshot = call("ui_snapshot", app());
  EXPECT_NE(snapshot.find("webarea \"Ward intake form\""), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("textbox \"Patient name\""), std::string::npos) << snapshot;
  EXPECT_EQ(snapshot.find("New Tab\""), std::string::npos) << snapshot;
  EXPECT_EQ(snapshot.find("Wikipedia"), std::string::npos) << snapshot;
}

// Below the fold, a check box is worked by its own action ("check", then "uncheck"), and a slider,
// which has none, is scrolled into view by Firefox before the pointer clicks its middle.
TEST_F(FirefoxDesktop, ControlsBelowTheFoldAreWorkedWhereTheyAre) {
  const std::string snapshot = call("ui_snapshot", app());
  const std::string consent = ref_of(snapshot, R"(checkbox "Consent given" unchecked)");
  const std::string pain = ref_of(snapshot, R"(slider "Pain score")");
  ASSERT_EQ(atspi_read(firefox_, "check box", "Consent given"), std::vector<std::string>{""});

  std::string out = act("click", consent);
  EXPECT_TRUE(out.starts_with("1. click " + consent + " → ok\n")) << out;
  EXPECT_TRUE(test::wait_until(
      [&] {
        auto box = atspi_read(firefox_, "check box", "Consent given");
        return box.size() == 1 && box.front().find("checked") != std::string::npos;
      },
      10s, 50ms));
  out = act("uncheck", consent);
  EXPECT_TRUE(out.starts_with("1. uncheck " + consent + " → ok\n")) << out;
  EXPECT_TRUE(test::wait_until(
      [&] {
        auto box = atspi_read(firefox_, "check box", "Consent given");
        return box.size() == 1 && box.front().find("checked") == std::string::npos;
      },
      10s, 50ms));

  out = act("click", pain);
  EXPECT_TRUE(out.starts_with("1. click " + pain + " → ok (clicked with the pointer)\n")) << out;
  EXPECT_TRUE(test::wait_until(
      [&] {
        auto slider = atspi_read(firefox_, "slider", "Pain score");
        return slider.size() == 1 && slider.front().ends_with("showing = 5");
      },
      10s, 50ms))
      << testing::PrintToString(atspi_read(firefox_, "slider", "Pain score"));

  // Under a window of ours the pointer would click our window: the click is refused, and says so.
  auto frame = atspi_frame(firefox_, "slider", "Pain score");
  ASSERT_TRUE(frame.has_value());
  WindowOfOurs panel({(*frame)[0], (*frame)[1] - 10, (*frame)[2] / 4 * 3, (*frame)[3] + 20});
  panel.warp(5, 5);  // where the user left it, away from the slider
  const auto pointer_before = panel.pointer();
  ASSERT_EQ(pointer_before, std::pair(5, 5));
  out = act("click", pain);
  EXPECT_TRUE(out.starts_with("1. click " + pain +
                              " → failed: this program's own panel lies over the point and would "
                              "take the click, so nothing was clicked;"))
      << out;
  EXPECT_FALSE(panel.pressed());
  EXPECT_EQ(panel.pointer(), pointer_before);
}

// A field under a window of this program (the panel floats over the apps) takes the focus and
// the text through Firefox itself: the pointer would have clicked our window instead.
TEST_F(FirefoxDesktop, AFieldUnderOurWindowTakesTheFocusAndTheText) {
  const std::string snapshot = call("ui_snapshot", app());
  const std::string bed = ref_of(snapshot, R"(textbox "Bed")");
  auto frame = atspi_frame(firefox_, "entry", "Bed");
  ASSERT_TRUE(frame.has_value());
  WindowOfOurs panel({(*frame)[0] - 20, (*frame)[1] - 20, (*frame)[2] + 40, (*frame)[3] + 40});

  std::string out = act("click", bed);
  EXPECT_TRUE(out.starts_with("1. click " + bed + " → ok (focused)\n")) << out;
  EXPECT_TRUE(test::wait_until(
      [&] {
        auto field = atspi_read(firefox_, "entry", "Bed");
        return field.size() == 1 && field.front().starts_with("focused");
      },
      10s, 50ms));
  out = act("fill", bed, R"(,"value":"Bay 4")");
  EXPECT_TRUE(out.starts_with("1. fill " + bed + " \"Bay 4\" → ok")) << out;
  EXPECT_EQ(atspi_read(firefox_, "entry", "Bed"),
            std::vector<std::string>{"focused showing | Bay 4"});
  EXPECT_FALSE(panel.pressed());
}

// The browser's own message for the empty required fields shows in the change report: Firefox
// shows it a few tenths of a second after the click, as an alert in its window (a nameless
// "dialog") holding the text, and the read after the click waits while nothing has changed yet.
// The next snapshot reads the message inside its pop-up.
TEST_F(FirefoxDesktop, SubmittingAnEmptyFormReportsTheBrowsersMessage) {
  const std::string snapshot = call("ui_snapshot", app());
  const std::string submit = ref_of(snapshot, R"(button "Submit")");
  const std::string out = act("click", submit);
  EXPECT_TRUE(out.starts_with("1. click " + submit + " → ok\n")) << out;
  EXPECT_NE(out.find("\n+ text \"Please fill out this field.\""), std::string::npos) << out;
  EXPECT_FALSE(atspi_read(firefox_, "label", "Please fill out this field.").empty());
  const std::string again = call("ui_snapshot", app());
  EXPECT_TRUE(
      std::regex_search(again, std::regex("\n *dialog\n +text \"Please fill out this field.\"\n")))
      << again;
}

}  // namespace
