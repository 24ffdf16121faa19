// The element tools on LibreOffice as a clinic's desktop runs it (run inside scripts/with-desktop):
// Calc and Writer from Debian on GTK 3, each with a profile of its own, started on its first use
// and kept for the program's other tests (LibreOffice takes seconds to start). What the tools
// answer is checked by an assistive technology's own read (pyatspi, outside this program) and by
// what reaches the app.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ax/app_target.h"
#include "core/clock.h"
#include "core/json.h"
#include "linux_x11/desktop_services.h"
#include "rt/runtime.h"
#include "support/child_process.h"
#include "support/own_window.h"
#include "support/pyatspi.h"
#include "support/run_command.h"
#include "support/snapshot_ref.h"
#include "support/wait_until.h"
#include "ui_tools/ui_tools.h"

namespace {

using test::ref_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An assistive technology's read of the app of a pid, bounded in time (an app that no longer
// answers gives nothing): "app" prints the app's name and its number of windows; "cell R C" the
// text of the first table's cell; "paragraphs" the text of every paragraph, one a line;
// "windows" the name of every window.
std::string atspi(pid_t pid, const std::string& what) {
  static constexpr const char* kScript = R"(
import sys, pyatspi
pid, what = int(sys.argv[1]), sys.argv[2:]
def find(a, roles, depth=0):
    if a is None or depth > 30: return []
    if a.getRoleName() in roles: return [a]
    if a.childCount > 500: return []
    return [f for c in a for f in find(c, roles, depth + 1)]
def text(a):
    t = a.queryText()
    return t.getText(0, t.characterCount)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.get_process_id() != pid: continue
    if what[0] == "app": print(app.name, app.childCount)
    elif what[0] == "cell":
        table = find(app, ["table"])[0].queryTable()
        print(text(table.getAccessibleAt(int(what[1]), int(what[2]))))
    elif what[0] == "paragraphs":
        for p in find(app, ["paragraph"]): print(text(p))
    elif what[0] == "windows":
        for w in app: print(w.name)
)";
  std::vector<std::string> arguments = {std::to_string(pid)};
  std::istringstream words(what);
  for (std::string word; words >> word;)
    arguments.push_back(word);
  return test::pyatspi(kScript, arguments).trimmed();
}

// The pid of the window whose title matches `title`, once there is one.
pid_t window_pid(const std::string& title) {
  std::string pid;
  test::wait_until(
      [&] {
        pid = test::run_command("xdotool search --name '" + title +
                                "' getwindowpid 2>/dev/null | head -1")
                  .trimmed();
        return !pid.empty();
      },
      90000ms, 100ms);
  return pid.empty() ? 0 : static_cast<pid_t>(std::stoi(pid));
}

// A LibreOffice started as a user starts it (the `soffice` script), with a profile of its own
// that is thrown away afterwards.
struct Office {
  fs::path profile;
  pid_t launcher = 0;
  pid_t pid = 0;  // the process whose window and accessible tree the tests read

  std::string title;

  void start(const std::string& module, const std::string& window_title) {
    title = window_title;
    char pattern[] = "/tmp/office-profile-XXXXXX";
    profile = ::mkdtemp(pattern);
    launcher =
        test::start_child({.argv = {"soffice", "-env:UserInstallation=file://" + profile.string(),
                                    "--norestore", "--nologo", "--" + module},
                           .environment = {{"SAL_USE_VCLPLUGIN", "gtk3"}},
                           .output = "/dev/null",
                           .own_group = true});
  }
  // Waits for its window, on screen and in its accessible tree (LibreOffice joins the bus a while
  // after it shows): both apps start at once and share the wait.
  void wait() {
    pid = window_pid(title);
    if (pid > 0 &&
        !test::wait_until([&] { return atspi(pid, "windows").find(title) != std::string::npos; },
                          90000ms, 100ms))
      pid = 0;
  }
  void stop() {
    if (launcher > 0) {
      ::kill(-launcher, SIGKILL);
      ::waitpid(launcher, nullptr, 0);
    }
    if (pid > 0) ::kill(pid, SIGKILL);
    if (!profile.empty()) fs::remove_all(profile);
  }
};

class OfficeDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    services_ = new linux_x11::DesktopServices(linux_x11::make_desktop_services());
  }
  static void TearDownTestSuite() {
    calc_.stop();
    writer_.stop();
    delete services_;
    services_ = nullptr;
  }

  void SetUp() override {
    ui_tools::TargetServices targets{runtime_, desktop(), std::make_shared<browser::BrowserSlot>(),
                                     [] { return fs::path("/tmp"); }, running_};
    tools_ = std::make_unique<ui_tools::UiTools>(std::move(targets), *services_->input);
  }

  ax::Desktop desktop() {
    return ax::Desktop{*services_->accessibility, *services_->workspace, *services_->windows,
                       core::real_clock()};
  }

  std::string call(const std::string& name, const std::string& input,
                   api::AgentMode mode = api::AgentMode::Computer) {
    const core::Json json = core::parse_json(input).value();
    return rt::block_on(runtime_, tools_->call(name, json, mode)).text;
  }

  // The app of a test, started on its first use and kept for the program's other tests (under
  // CTest every test is a program of its own and starts only what it uses).
  static pid_t calc() { return started(calc_, "calc", "LibreOffice Calc"); }
  static pid_t writer() { return started(writer_, "writer", "LibreOffice Writer"); }
  static pid_t started(Office& office, const std::string& module, const std::string& title) {
    if (office.launcher == 0) {
      office.start(module, title);
      office.wait();
    }
    return office.pid;
  }

  static inline linux_x11::DesktopServices* services_ = nullptr;
  static inline Office calc_;
  static inline Office writer_;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<ui_tools::UiTools> tools_;
};

// Calc's sheet is a table that makes its cells on demand and counts two billion of them. Asking
// for its children all at once left Calc building them for good: off the bus for every later
// read, deaf to the keyboard. After our read Calc still answers an assistive technology, and keys
// typed into it land in the sheet.
TEST_F(OfficeDesktop, ReadingCalcLeavesItAnsweringAndTakingKeys) {
  const pid_t calc_pid = calc();
  ASSERT_GT(calc_pid, 0) << "Calc did not show its window";
  const std::string app = R"("app":")" + std::to_string(calc_pid) + R"(")";
  const auto started = std::chrono::steady_clock::now();
  const std::string snapshot = call("ui_snapshot", "{" + app + "}");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_TRUE(snapshot.starts_with("App: ")) << snapshot;
  // The sheet lists the cells in view, not the first of its billion.
  EXPECT_NE(snapshot.find("\ntable \"Sheet Sheet1\"\n  [e"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find(" row \"A1 | B1 | C1 | D1 | E1 | F1 | G1"), std::string::npos)
      << snapshot;

  EXPECT_EQ(atspi(calc_pid, "app"), "soffice 1");
  // A second read finds the tree as the first did.
  const std::string again = call("ui_snapshot", "{" + app + "}");
  EXPECT_NE(again.find("Sheet Sheet1"), std::string::npos) << again;

  const std::string window =
      test::run_command("xdotool search --name 'LibreOffice Calc' | head -1").trimmed();
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(std::system(("xdotool windowactivate --sync " + window + " key ctrl+Home").c_str()), 0);
  ASSERT_EQ(std::system("xdotool type --delay 30 417 && xdotool key Return"), 0);
  EXPECT_TRUE(test::wait_until([&] { return atspi(calc_pid, "cell 0 0") == "417"; }, 10s, 100ms))
      << atspi(calc_pid, "cell 0 0");
}

// Writer's document is made of paragraphs the user types into: each reads as a text area, and a
// fill lands in it, as an assistive technology reads the paragraph afterwards.
TEST_F(OfficeDesktop, WritersParagraphIsATextAreaAndAFillLandsInIt) {
  const pid_t writer_pid = writer();
  ASSERT_GT(writer_pid, 0) << "Writer did not show its window";
  const std::string app = R"("app":")" + std::to_string(writer_pid) + R"(")";
  const std::string snapshot = call("ui_snapshot", "{" + app + "}");
  const std::string paragraph = ref_of(snapshot, "textarea");
  ASSERT_FALSE(paragraph.empty());
  const std::string out = call("ui_act", "{" + app + R"(,"action":"fill","ref":")" + paragraph +
                                             R"(","value":"Ward 7: seen at 09:30"})");
  EXPECT_TRUE(out.starts_with("1. fill " + paragraph + " \"Ward 7: seen at 09:30\" → ok")) << out;
  EXPECT_EQ(atspi(writer_pid, "paragraphs"), "Ward 7: seen at 09:30");
}

// A chord for Writer goes to Writer's window even while a window of ours has the keyboard focus
// (as the bar has after the user typed the task): Save As opens, and our window gets no key.
TEST_F(OfficeDesktop, AChordForWriterReachesItsWindowNotOurs) {
  const pid_t writer_pid = writer();
  ASSERT_GT(writer_pid, 0) << "Writer did not show its window";
  const std::string app = R"("app":")" + std::to_string(writer_pid) + R"(")";
  const std::string paragraph = ref_of(call("ui_snapshot", "{" + app + "}"), "textarea");
  ASSERT_FALSE(paragraph.empty());
  test::OwnWindow ours;
  ASSERT_TRUE(ours.shown());
  auto focused = [] {
    return test::run_command("xdotool getwindowfocus getwindowname 2>/dev/null").trimmed();
  };
  ASSERT_TRUE(test::wait_until([&] { return focused() == "Test's own window"; }, 10s, 100ms))
      << focused();
  const std::string out = call("ui_act", "{" + app + R"(,"action":"press","ref":")" + paragraph +
                                             R"(","key":"Control+Shift+s"})");
  EXPECT_TRUE(out.starts_with("1. press Control+Shift+s on " + paragraph + " → ok")) << out;
  auto windows = [&] { return atspi(writer_pid, "windows"); };
  EXPECT_TRUE(test::wait_until([&] { return windows().ends_with("\nSave"); }, 10s, 100ms))
      << windows();
  EXPECT_EQ(focused(), "Save");
  std::system("xdotool key Escape");
  EXPECT_TRUE(test::wait_until([&] { return !windows().ends_with("\nSave"); }, 10s, 100ms))
      << windows();
}

// A menu path in Writer walks its menus by their own items ("Save As..." in File, not the items
// of File's submenu "New"), and the dialog it opens is in the action's result.
TEST_F(OfficeDesktop, WritersMenuPathOpensSaveAs) {
  const pid_t writer_pid = writer();
  ASSERT_GT(writer_pid, 0) << "Writer did not show its window";
  const std::string app = R"("app":")" + std::to_string(writer_pid) + R"(")";
  call("ui_snapshot", "{" + app + "}");
  const std::string out =
      call("ui_act", "{" + app + R"(,"action":"menu","path":"File > Save As..."})");
  EXPECT_TRUE(out.starts_with("1. menu \"File > Save As...\" → ok")) << out;
  auto windows = [&] { return atspi(writer_pid, "windows"); };
  EXPECT_TRUE(test::wait_until([&] { return windows().ends_with("\nSave"); }, 10s, 100ms))
      << windows();
  std::system("xdotool key Escape");
  EXPECT_TRUE(test::wait_until([&] { return !windows().ends_with("\nSave"); }, 10s, 100ms))
      << windows();
}

}  // namespace
