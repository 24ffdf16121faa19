// Keys for gnome-text-editor (GTK 4, from Debian) through the element tools on a real desktop
// (run inside scripts/with-desktop), while a window of this process has the keyboard focus as the
// program's bar has after the user typed the task. What reaches the app is checked by pyatspi and
// xdotool, outside this program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "linux_x11/desktop_services.h"
#include "rt/runtime.h"
#include "support/child_process.h"
#include "support/own_window.h"
#include "support/process_watch.h"
#include "support/pyatspi.h"
#include "support/run_command.h"
#include "ui_tools/ui_tools.h"

namespace {

namespace fs = std::filesystem;

// The roles and names of the app's windows as pyatspi reads them, one a line ("frame Untitled").
std::string atspi_windows(pid_t pid) {
  static constexpr const char* kScript = R"(
import sys, pyatspi
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == int(sys.argv[1]):
        for w in app: print(w.getRoleName(), w.name)
)";
  return test::pyatspi(kScript, {std::to_string(pid)}).trimmed();
}

std::string focused_window_name() {
  return test::run_command("xdotool getwindowfocus getwindowname 2>/dev/null").trimmed();
}

class TextEditorDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = std::make_unique<linux_x11::DesktopServices>(linux_x11::make_desktop_services());
    char pattern[] = "/tmp/text-editor-XXXXXX";
    home_ = ::mkdtemp(pattern);
    // Its own settings and state: no document of an earlier session comes back.
    editor_ = test::start_child({.argv = {"gnome-text-editor", "--standalone", "--ignore-session"},
                                 .environment = {{"XDG_CONFIG_HOME", (home_ / "config").string()},
                                                 {"XDG_DATA_HOME", (home_ / "data").string()},
                                                 {"XDG_STATE_HOME", (home_ / "state").string()},
                                                 {"GSETTINGS_BACKEND", "memory"}},
                                 .output = home_ / "editor.out"});
    ASSERT_GT(editor_, 0);
    ASSERT_TRUE(test::wait_until([&] {
      return atspi_windows(editor_).starts_with("frame New Document");
    })) << atspi_windows(editor_);
    ax::Desktop desktop{*services_->accessibility, *services_->workspace, *services_->windows,
                        core::real_clock()};
    ui_tools::TargetServices targets{runtime_, desktop, std::make_shared<browser::BrowserSlot>(),
                                     [] { return fs::path("/tmp"); }, running_};
    tools_ = std::make_unique<ui_tools::UiTools>(std::move(targets), *services_->input);
  }
  void TearDown() override {
    if (editor_ > 0) {
      ::kill(editor_, SIGKILL);
      ::waitpid(editor_, nullptr, 0);
    }
    fs::remove_all(home_);
  }

  std::string call(const std::string& name, const std::string& input) {
    const core::Json json = core::parse_json(input).value();
    return rt::block_on(runtime_, tools_->call(name, json, api::AgentMode::Computer)).text;
  }
  std::string app() const { return R"("app":")" + std::to_string(editor_) + "\""; }

  std::unique_ptr<linux_x11::DesktopServices> services_;
  fs::path home_;
  pid_t editor_ = 0;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<ui_tools::UiTools> tools_;
};

// Control+s for the editor goes to the editor's window, not to ours that has the focus: its Save
// As dialog opens, as pyatspi and the X server's focus tell.
TEST_F(TextEditorDesktop, ControlSForTheEditorOpensItsSaveDialog) {
  const std::string snapshot = call("ui_snapshot", "{" + app() + "}");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(snapshot, match, std::regex(R"(\[(e\d+)\] textarea)"))) << snapshot;
  const std::string text = match[1];
  test::OwnWindow ours;
  ASSERT_TRUE(ours.shown());
  ASSERT_TRUE(test::wait_until([] { return focused_window_name() == "Test's own window"; }))
      << focused_window_name();
  const std::string out = call(
      "ui_act", "{" + app() + R"(,"action":"press","ref":")" + text + R"(","key":"Control+s"})");
  EXPECT_TRUE(out.starts_with("1. press Control+s on " + text + " → ok")) << out;
  EXPECT_TRUE(test::wait_until([&] {
    return atspi_windows(editor_).find("\nfiller Save As") != std::string::npos;
  })) << atspi_windows(editor_);
  EXPECT_TRUE(test::wait_until([] { return focused_window_name() == "Save As"; }))
      << focused_window_name();
}

}  // namespace
