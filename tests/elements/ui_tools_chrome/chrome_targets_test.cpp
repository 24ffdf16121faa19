// The element tools in computer mode against Debian's chromium on the test desktop: the agent's
// Chrome (started by the one owner of its pipe, found by its process through the desktop) is
// attached as a session on that pipe and served by the page driver on the tab on screen, while a
// Chromium of another process is read through accessibility without being attached.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/command_registry.h"
#include "browser/agent_chrome.h"
#include "browser/agent_profile.h"
#include "browser/agent_session.h"
#include "browser/browser_client.h"
#include "browser/chrome_process.h"
#include "browser/connect.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "linux_x11/desktop_services.h"
#include "permissions/profile_commands.h"
#include "rt/runtime.h"
#include "support/child_process.h"
#include "support/fixture_pages.h"
#include "support/process_watch.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui_tools/ui_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kControls =
    "<!doctype html><title>Controls</title><button onclick=\"document.title='Clicked'\">One"
    "</button>";

// Starts chromium in a process group of its own, quiet.
pid_t spawn_chromium(const fs::path& profile, std::vector<std::string> extra) {
  std::vector<std::string> args = {"chromium", "--no-first-run", "--no-default-browser-check",
                                   "--disable-gpu", "--user-data-dir=" + profile.string()};
  // Chromium refuses to start as root without it; a normal user keeps the sandbox.
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  args.insert(args.end(), extra.begin(), extra.end());
  return test::start_child({.argv = std::move(args), .output = "/dev/null", .own_group = true});
}

class ChromeTargetsOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "needs a display: run under scripts/with-desktop";
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account(std::nullopt);
    profile_ = browser::agent_profile_dir();
    services_ = std::make_shared<linux_x11::DesktopServices>(linux_x11::make_desktop_services());
    ui_tools::TargetServices targets{runtime_,
                                     ax::Desktop{*services_->accessibility, *services_->workspace,
                                                 *services_->windows, core::real_clock()},
                                     slot_,
                                     [] { return data_dirs::scoped_dir(); },
                                     std::make_shared<std::atomic<bool>>(true),
                                     services_};
    targets.own_chrome = ui_tools::own_chrome_of(chrome_);
    tools_ = std::make_unique<ui_tools::UiTools>(std::move(targets), *services_->input);
    permissions::register_profile_commands(
        profile_commands_, chrome_,
        {.runtime = &runtime_,
         .desktop = std::shared_ptr<platform::Workspace>(services_, services_->workspace.get())});
  }
  void TearDown() override {
    tools_.reset();
    slot_->client.reset();
    chrome_.reset();  // closing the pipe ends our Chrome
    if (!profile_.empty()) {
      browser::quit_chrome_using_profile(profile_);
      test::wait_until([&] { return browser::chrome_pids_using_profile(profile_).empty(); });
    }
    for (pid_t pid : started_) {
      ::kill(-pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    data_dirs::testing::forget_current_account();
  }

  std::string snapshot(pid_t pid) {
    auto input = core::parse_json("{\"app\":\"" + std::to_string(pid) + "\"}").value();
    return rt::block_on(runtime_, tools_->call("ui_snapshot", input, api::AgentMode::Computer))
        .text;
  }
  std::string act(pid_t pid, const std::string& ref) {
    auto input = core::parse_json("{\"app\":\"" + std::to_string(pid) +
                                  "\",\"action\":\"click\",\"ref\":\"" + ref + "\"}")
                     .value();
    return rt::block_on(runtime_, tools_->call("ui_act", input, api::AgentMode::Computer)).text;
  }
  std::string call(std::string name, core::Json args = core::Json::object()) {
    auto reply = rt::block_on(runtime_, profile_commands_.invoke(std::move(name), std::move(args)));
    return reply ? core::to_json_text(*reply) : "error: " + reply.error();
  }
  bool connected() {
    auto guard = slot_->mutex.try_lock();
    return guard && slot_->client != nullptr;
  }
  // Until `pid` has a window on screen and is registered with the accessibility bus.
  void wait_for_app(pid_t pid) {
    ASSERT_TRUE(test::wait_until(
        [&] {
          auto windows = services_->windows->windows();
          return windows &&
                 std::ranges::any_of(*windows, [&](const auto& w) { return w.pid == pid; });
        },
        60s, 100ms));
    ASSERT_TRUE(test::wait_until(
        [&] { return services_->accessibility->application(pid).has_value(); }, 60s, 100ms));
  }

  test::TempHome home_;
  fs::path profile_;
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 2}};
  test::FixturePages pages_{runtime_, {{"/controls", kControls}}};
  std::shared_ptr<browser::AgentChrome> chrome_ =
      std::make_shared<browser::AgentChrome>(runtime_.io_executor());
  std::shared_ptr<browser::BrowserSlot> slot_ = std::make_shared<browser::BrowserSlot>();
  std::shared_ptr<linux_x11::DesktopServices> services_;
  std::unique_ptr<ui_tools::UiTools> tools_;
  bridge::CommandRegistry profile_commands_;
  std::vector<pid_t> started_;
};

// The user opened the agent's profile to sign in somewhere; no background run has connected the
// slot. A computer-mode call aimed at that Chrome by its process attaches to the owner's pipe
// and works in the tab on screen; another Chromium stays with accessibility throughout.
TEST_F(ChromeTargetsOnDesktop,
       TheAgentsChromeOpenedForTheUserIsServedByThePageDriverAndAnotherChromiumByAccessibility) {
  const std::string url = pages_.url("/controls");
  ASSERT_EQ(call("open_browser_profile_url", {{"url", url}}), "null");
  const auto agent = chrome_->pid();
  ASSERT_TRUE(agent);
  const pid_t other = spawn_chromium(home_.root() / "other-profile", {url});
  started_.push_back(other);
  wait_for_app(*agent);
  wait_for_app(other);
  EXPECT_FALSE(connected());

  // The other Chromium first: it is not the agent's Chrome, so nothing is attached.
  std::string text = snapshot(other);
  EXPECT_TRUE(text.starts_with("App: ")) << text;
  EXPECT_FALSE(connected());

  // The agent's Chrome: attached on its pipe, and its tab on screen read by the page driver
  // (once the page has its title).
  ASSERT_TRUE(test::wait_until(
      [&] {
        text = snapshot(*agent);
        return text.starts_with("Page: Controls — " + url);
      },
      30s, 100ms))
      << text;
  EXPECT_TRUE(connected());
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, std::regex("\\[(e\\d+)\\] button \"One\""))) << text;
  const std::string ref = match[1];
  EXPECT_TRUE(act(*agent, ref).starts_with("1. click " + ref + " → ok")) << ref;
  EXPECT_TRUE(test::wait_until([&] { return snapshot(*agent).starts_with("Page: Clicked — "); },
                               10s, 100ms));

  // The other Chromium stays with accessibility while the agent's Chrome is connected.
  text = snapshot(other);
  EXPECT_TRUE(text.starts_with("App: ")) << text;
}

// A Chrome on the agent's profile that the owner did not start (left by an earlier run of the
// program, with a DevTools port) is not driven through that port: it is read through
// accessibility like any other app.
TEST_F(ChromeTargetsOnDesktop, AChromeOnTheAgentProfileWithAPortIsNotAttached) {
  ASSERT_TRUE(browser::create_private_dir(profile_));
  const pid_t left =
      spawn_chromium(profile_, {"--remote-debugging-port=0", pages_.url("/controls")});
  started_.push_back(left);
  ASSERT_TRUE(test::wait_until([&] { return browser::devtools_endpoint_in(profile_).has_value(); },
                               60s, 100ms));
  wait_for_app(left);
  const std::string text = snapshot(left);
  EXPECT_TRUE(text.starts_with("App: ")) << text;
  EXPECT_FALSE(connected());
}

// As the program runs it: a browser-mode run left the agent's own Chrome (launched on its pipe)
// connected in the slot; a computer-mode call aimed at that Chrome by its process works in the
// tab on screen through the page driver, not in the selected background tab.
TEST_F(ChromeTargetsOnDesktop, TheConnectedAgentChromeIsServedOnItsVisibleTab) {
  browser::ConnectOptions options;
  options.client.runtime = &runtime_;
  options.client.desktop =
      std::shared_ptr<platform::Workspace>(services_, services_->workspace.get());
  browser::Connector connector(*chrome_, options);
  auto connected = rt::block_on(runtime_, connector.connect(std::nullopt));
  ASSERT_TRUE(connected) << connected.error();
  browser::BrowserClient& client = **connected;
  const auto pid = chrome_->pid();
  ASSERT_TRUE(pid);
  // The background tab stays selected on a blank page; the user's tab shows the page.
  const auto background = client.selected_tab();
  ASSERT_TRUE(background);
  const std::string url = pages_.url("/controls");
  ASSERT_TRUE(rt::block_on(runtime_, client.open_agent_window(url)));
  ASSERT_TRUE(rt::block_on(runtime_, client.set_window_visible(true)));
  const auto shown = client.selected_tab();
  ASSERT_TRUE(rt::block_on(runtime_, client.reuse_window(*background)));
  slot_->client = browser::as_session(std::move(*connected));
  wait_for_app(*pid);

  std::string text;
  ASSERT_TRUE(test::wait_until(
      [&] {
        text = snapshot(*pid);
        return text.starts_with("Page: Controls — " + url);
      },
      30s, 100ms))
      << text;
  // The shown tab was read, and the selection is still the background tab.
  {
    auto guard = slot_->mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(slot_->client->client()->selected_tab(), background);
    EXPECT_NE(shown, background);
  }
}

}  // namespace
