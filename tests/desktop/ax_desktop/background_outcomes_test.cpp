// The element tools' answers where an action's effect is not on the element itself or where
// Background mode holds something back (run inside scripts/with-desktop): a text field clicked
// without the screen is not activated (its Enter key, which submits a form), and a key pressed on
// a notebook's tab is seen where it acts (another tab, another page). Each answer is compared
// with a read nobody here wrote: pyatspi, xprop, or the fixture's own report.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ax/app_target.h"
#include "core/clock.h"
#include "core/json.h"
#include "linux_x11/desktop_services.h"
#include "rt/runtime.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/process_watch.h"
#include "support/pyatspi.h"
#include "support/run_command.h"
#include "support/snapshot_ref.h"
#include "ui_tools/ui_tools.h"

namespace {

using test::ref_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BackgroundOutcomes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    services_ = new linux_x11::DesktopServices(linux_x11::make_desktop_services());
  }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
  }

  void SetUp() override {
    char pattern[] = "/tmp/ax-background-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ui_tools::TargetServices targets{runtime_, desktop(), std::make_shared<browser::BrowserSlot>(),
                                     [this] { return dir_; }, running_};
    tools_ = std::make_unique<ui_tools::UiTools>(std::move(targets), *services_->input);
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(-pid, SIGTERM);
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  ax::Desktop desktop() {
    return ax::Desktop{*services_->accessibility, *services_->workspace, *services_->windows,
                       core::real_clock()};
  }

  // Starts a program with its output in `output` and waits until its window is on the
  // accessibility bus and in front.
  pid_t start_program(std::vector<std::string> args, const std::string& output = "out") {
    const pid_t pid =
        test::start_child({.argv = std::move(args), .output = dir_ / output, .own_group = true});
    started_.push_back(pid);
    bool ready = test::wait_until([&] {
      auto app = services_->accessibility->application(pid);
      ax::Desktop seen = desktop();
      auto front = ax::frontmost_app(seen);
      return app && ax::focused_window(*services_->accessibility, *app).has_value() && front &&
             front->pid == pid;
    });
    EXPECT_TRUE(ready) << "the program did not show a window";
    return pid;
  }

  std::string file(const std::string& name) {
    std::ifstream in(dir_ / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // What python3-pyatspi prints for the app of `pid`: `body` runs with `app` at hand, and
  // `states(o)`, the state names of `o`.
  static std::string pyatspi(pid_t pid, const std::string& body) {
    return test::pyatspi(
               "import sys, pyatspi\n"
               "def states(o):\n"
               "    return [pyatspi.stateToString(s) for s in "
               "o.getState().getStates()]\n"
               "app = next(a for a in pyatspi.Registry.getDesktop(0) if a "
               "and a.get_process_id() == int(sys.argv[1]))\n" +
                   body,
               {std::to_string(pid)})
        .output;
  }

  // The X server's active window, as xprop reads it.
  std::string active_window() { return test::run_command("xprop -root _NET_ACTIVE_WINDOW").output; }

  // The process of the active window, as xprop reads it; empty for none (or one that has gone).
  std::string active_pid() {
    const std::string active = active_window();
    const auto id = active.find("# 0x");
    if (id == std::string::npos) return {};
    const auto end = active.find_first_of(",\n", id);
    const std::string pid = test::run_command("xprop -id " + active.substr(id + 2, end - id - 2) +
                                              " -notype _NET_WM_PID")
                                .output;
    const auto at = pid.find(" = ");
    if (at == std::string::npos) return {};
    return pid.substr(at + 3, pid.find('\n', at) - at - 3);
  }

  std::string call(const std::string& name, const std::string& input, api::AgentMode mode) {
    const core::Json json = core::parse_json(input).value();
    return rt::block_on(runtime_, tools_->call(name, json, mode)).text;
  }

  static std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

  static std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = text.find(line + "\n"); at != std::string::npos;
         at = text.find(line + "\n", at + 1))
      ++count;
    return count;
  }

  static inline linux_x11::DesktopServices* services_ = nullptr;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<ui_tools::UiTools> tools_;
  std::vector<pid_t> started_;
  fs::path dir_;
};

// Without the screen, a click on the form's name field behind another app's window: the field's
// own action is its Enter key (the fixture reports "activated"), which would submit the
// clinician's half-filled form, and focusing it would raise the form. Neither is done, the
// active window stays where it was, and the answer says so and what types into the field.
TEST_F(BackgroundOutcomes, AClickOnATextFieldInBackgroundModeNeitherActivatesNorRaisesIt) {
  const pid_t form = start_program({test::kAxFixture, "--rows", "5"});
  const std::string app = R"("app":")" + std::to_string(form) + R"(")";
  std::string snapshot = call("ui_snapshot", "{" + app + "}", api::AgentMode::Computer);
  const std::string name = ref_of(snapshot, "textbox \"Patient name\"");
  const std::string save = ref_of(snapshot, "button \"Save\"");
  // The form's focus on another control first, with the screen, so that the click's shows.
  EXPECT_EQ(first_line(call("ui_act", "{" + app + R"(,"action":"focus","ref":")" + save + "\"}",
                            api::AgentMode::Computer)),
            "1. focus " + save + " → ok");
  const std::string form_front = active_window();
  start_program({test::kAxFixture, "--cover"}, "cover");  // another app over the form
  ASSERT_NE(active_window(), form_front);
  std::this_thread::sleep_for(300ms);
  const std::string before = active_window();
  const std::size_t focused_before = count_of(file("out"), "form focus Patient name");

  const std::string out = call("ui_act", "{" + app + R"(,"action":"click","ref":")" + name + "\"}",
                               api::AgentMode::Browser);
  EXPECT_EQ(first_line(out),
            "1. click " + name +
                " → failed: clicking a text field here would press its Enter key, which may "
                "submit its form, or bring its window to the front, so nothing was done; fill or "
                "press on the field types into it without a click, or call request_screen to use "
                "the screen")
      << out;
  std::this_thread::sleep_for(300ms);  // an activation, a focus or a raise has shown by now
  EXPECT_EQ(file("out").find("activated Patient name"), std::string::npos) << file("out");
  EXPECT_EQ(count_of(file("out"), "form focus Patient name"), focused_before) << file("out");
  EXPECT_EQ(active_window(), before);
}

// mousepad's preferences (GTK 3): Right pressed on the page tab "View" turns the notebook to the
// next page. Once "View" is no longer the focused tab, the key acts on the tab that is (the
// second press moves from "Editor" to "Window"), and its effect shows there, not on "View": each
// answer is "ok" as the tabs pyatspi reads selected afterwards show. Without the screen the key
// posted to the dialog behind changes nothing, and the answer still says so.
TEST_F(BackgroundOutcomes, AKeyOnANotebookTabIsSeenOnTheTabItSelects) {
  const pid_t pad = start_program({"env", "XDG_CONFIG_HOME=" + dir_.string(), "mousepad"});
  const std::string app = R"("app":")" + std::to_string(pad) + R"(")";
  (void)pyatspi(pad,
                "pyatspi.findDescendant(app, lambda o: o.getRoleName() == 'menu item' and "
                "o.name.startswith('Preferences')).queryAction().doAction(0)\n");
  std::string snapshot;
  ASSERT_TRUE(test::wait_until([&] {
    snapshot = call("ui_snapshot", "{" + app + "}", api::AgentMode::Computer);
    return snapshot.find("window Mousepad Preferences") != std::string::npos;
  })) << snapshot;
  const std::string tabs_script =
      "d = next(w for w in app if w.name == 'Mousepad Preferences')\n"
      "for o in pyatspi.utils.findAllDescendants(d, lambda o: o.getRoleName() == 'page tab'):\n"
      "    print(o.name, 'selected' in states(o))\n";
  const std::string tabs = pyatspi(pad, tabs_script);
  ASSERT_TRUE(tabs.starts_with("View True\nEditor False\n")) << tabs;
  const std::string view = ref_of(snapshot, R"(tab "View")");

  auto press = [&](api::AgentMode mode) {
    return first_line(call(
        "ui_act", "{" + app + R"(,"action":"press","ref":")" + view + R"(","key":"Right"})", mode));
  };
  EXPECT_EQ(press(api::AgentMode::Computer), "1. press Right on " + view + " → ok");
  EXPECT_TRUE(test::wait_until([&] {
    return pyatspi(pad, tabs_script).starts_with("View False\nEditor True\n");
  })) << pyatspi(pad, tabs_script);
  EXPECT_EQ(press(api::AgentMode::Computer), "1. press Right on " + view + " → ok");
  const std::string third = "View False\nEditor False\nWindow True\n";
  EXPECT_TRUE(test::wait_until([&] { return pyatspi(pad, tabs_script).starts_with(third); }))
      << pyatspi(pad, tabs_script);
  EXPECT_EQ(
      press(api::AgentMode::Browser),
      "1. press Right on " + view + " → failed: the key had no visible effect on the element");
  EXPECT_TRUE(pyatspi(pad, tabs_script).starts_with(third)) << pyatspi(pad, tabs_script);
}

// In Background mode an app launched by name on a desktop with no window in front keeps the
// front the window manager gave it: there is no window to give it back to. The answer says so,
// as xprop reads the app's window active. (Where there is one, the front goes back to it, and the
// answer has nothing to add: see the actions' tests.)
TEST_F(BackgroundOutcomes, AnAppLaunchedInBackgroundModeThatKeepsTheFrontSaysSo) {
  // Earlier tests' windows have gone.
  ASSERT_TRUE(test::wait_until([&] { return active_pid().empty(); })) << active_window();
  const std::string out = call("ui_snapshot", R"({"app":"Mousepad"})", api::AgentMode::Browser);
  auto pad = services_->workspace->running_process("mousepad");
  ASSERT_TRUE(pad.has_value());
  started_.push_back(*pad);
  EXPECT_TRUE(out.starts_with("App: Mousepad — window ")) << out;
  EXPECT_TRUE(
      out.ends_with("\n\nMousepad came to the front as it started; no other window was "
                    "in front to give the front back to."))
      << out;
  EXPECT_EQ(active_pid(), std::to_string(*pad)) << active_window();
}

}  // namespace
