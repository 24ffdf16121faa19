// A window that an action opens in LibreOffice Writer, as a clinic's desktop runs it (run inside
// scripts/with-desktop): Writer from Debian on GTK 3 with a profile of its own. The Save dialog
// comes up a few tenths of a second after the keys or the menu item, and for a moment both it and
// the document say they are the active window. What the tools answer is checked by an assistive
// technology's own read (pyatspi, outside this program).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/json.h"
#include "linux_x11/desktop_services.h"
#include "rt/runtime.h"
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

// LibreOffice takes many seconds to start: waits of ten seconds, repeated.
bool within(int tens_of_seconds, const std::function<bool()>& ready) {
  for (int i = 0; i < tens_of_seconds; ++i)
    if (test::wait_until(ready)) return true;
  return false;
}

// The names of the app's windows as pyatspi reads them, one a line.
std::string atspi_windows(pid_t pid) {
  static constexpr const char* kScript = R"(
import sys, pyatspi
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == int(sys.argv[1]):
        for w in app: print(w.name)
)";
  return test::pyatspi(kScript, {std::to_string(pid)}).trimmed();
}

class OfficeWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    services_ = new linux_x11::DesktopServices(linux_x11::make_desktop_services());
    char pattern[] = "/tmp/office-windows-XXXXXX";
    profile_ = ::mkdtemp(pattern);
    launcher_ =
        test::start_child({.argv = {"soffice", "-env:UserInstallation=file://" + profile_.string(),
                                    "--norestore", "--nologo", "--writer"},
                           .environment = {{"SAL_USE_VCLPLUGIN", "gtk3"}},
                           .output = "/dev/null",
                           .own_group = true});
    std::string pid;
    within(9, [&] {
      pid = test::run_command(
                "xdotool search --name 'LibreOffice Writer' getwindowpid 2>/dev/null | head -1")
                .trimmed();
      return !pid.empty();
    });
    if (pid.empty()) return;
    const pid_t found = std::stoi(pid);
    // LibreOffice joins the accessibility bus a while after its window shows.
    if (within(9, [&] { return atspi_windows(found).ends_with("LibreOffice Writer"); }))
      writer_ = found;
  }
  static void TearDownTestSuite() {
    if (launcher_ > 0) {
      ::kill(-launcher_, SIGKILL);
      ::waitpid(launcher_, nullptr, 0);
    }
    if (writer_ > 0) ::kill(writer_, SIGKILL);
    fs::remove_all(profile_);
    delete services_;
    services_ = nullptr;
  }

  void SetUp() override {
    ASSERT_GT(writer_, 0) << "Writer did not show its window on the bus";
    ax::Desktop desktop{*services_->accessibility, *services_->workspace, *services_->windows,
                        core::real_clock()};
    ui_tools::TargetServices targets{runtime_, desktop, std::make_shared<browser::BrowserSlot>(),
                                     [] { return fs::path("/tmp"); }, running_};
    tools_ = std::make_unique<ui_tools::UiTools>(std::move(targets), *services_->input);
  }

  std::string call(const std::string& name, const std::string& input) {
    const core::Json json = core::parse_json(input).value();
    return rt::block_on(runtime_, tools_->call(name, json, api::AgentMode::Computer)).text;
  }
  static std::string app() { return R"("app":")" + std::to_string(writer_) + "\""; }

  static inline linux_x11::DesktopServices* services_ = nullptr;
  static inline fs::path profile_;
  static inline pid_t launcher_ = 0;
  static inline pid_t writer_ = 0;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<ui_tools::UiTools> tools_;
};

// Save As, by its chord and by its menu item: the action's result says that the dialog opened
// and reads it, and so does the next snapshot; an action that opens nothing says nothing of the
// kind.
TEST_F(OfficeWindows, ADialogAnActionOpensIsInItsResultAndTheNextRead) {
  struct Case {
    const char* name;
    const char* action;  // the members of ui_act after the app; "{ref}" is the paragraph's
  };
  for (const Case& c : {Case{"chord", R"("action":"press","ref":"{ref}","key":"Control+Shift+s")"},
                        Case{"menu", R"("action":"menu","path":"File > Save As...")"}}) {
    SCOPED_TRACE(c.name);
    const std::string snapshot = call("ui_snapshot", "{" + app() + "}");
    ASSERT_EQ(snapshot.find("— window Save\n"), std::string::npos) << snapshot;
    const std::string paragraph = ref_of(snapshot, "textarea");
    ASSERT_FALSE(paragraph.empty());
    const std::string action =
        std::regex_replace(std::string(c.action), std::regex("\\{ref\\}"), paragraph);
    const std::string out = call("ui_act", "{" + app() + "," + action + "}");
    EXPECT_NE(out.find(" → ok"), std::string::npos) << out;
    EXPECT_NE(
        out.find("\n\nApp: LibreOffice Writer — window Save\nA new window of this app opened: "
                 "\"Save\".\n"),
        std::string::npos)
        << out;
    EXPECT_TRUE(atspi_windows(writer_).ends_with("\nSave")) << atspi_windows(writer_);
    const std::string again = call("ui_snapshot", "{" + app() + "}");
    EXPECT_TRUE(again.starts_with("App: LibreOffice Writer — window Save\n")) << again;
    EXPECT_EQ(again.find("A new window"), std::string::npos) << again;

    std::system("xdotool key Escape");
    EXPECT_TRUE(within(3, [&] { return !atspi_windows(writer_).ends_with("\nSave"); }))
        << atspi_windows(writer_);
  }
  const std::string snapshot = call("ui_snapshot", "{" + app() + "}");
  const std::string paragraph = ref_of(snapshot, "textarea");
  const std::string out = call(
      "ui_act", "{" + app() + R"(,"action":"press","ref":")" + paragraph + R"(","key":"End"})");
  EXPECT_NE(out.find(" → ok"), std::string::npos) << out;
  EXPECT_EQ(out.find("A new window"), std::string::npos) << out;
}

}  // namespace
