// The element tools in computer mode against Debian's chromium on the test desktop: the agent's
// Chrome (the one on the account's profile, found by its process through the desktop) is
// attached through its DevTools endpoint and served by the page driver on the tab on screen,
// while a Chromium of another process is read through accessibility without being attached.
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

#include "browser/agent_chrome.h"
#include "browser/agent_profile.h"
#include "browser/agent_session.h"
#include "browser/browser_client.h"
#include "browser/chrome_process.h"
#include "browser/connect.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "platform_linux/desktop_services.h"
#include "rt/runtime.h"
#include "support/process_watch.h"
#include "support/temp_home.h"
#include "ui_tools/ui_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPage =
    "data:text/html,<title>Controls</title><button onclick=\"document.title='Clicked'\">One"
    "</button>";

// Starts chromium in a process group of its own, quiet.
pid_t spawn_chromium(const fs::path& profile, std::vector<std::string> extra) {
  std::vector<std::string> args = {"chromium", "--no-first-run", "--no-default-browser-check",
                                   "--disable-gpu", "--user-data-dir=" + profile.string()};
  // Chromium refuses to start as root without it; a normal user keeps the sandbox.
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  args.insert(args.end(), extra.begin(), extra.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ready();
}

class ChromeTargetsOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "needs a display: run under scripts/with-desktop";
    char pattern[] = "/tmp/chrome-targets-desktop-XXXXXX";
    root_ = ::mkdtemp(pattern);
    services_ =
        std::make_shared<platform_linux::DesktopServices>(platform_linux::make_desktop_services());
    tools_ = std::make_unique<ui_tools::UiTools>(
        ui_tools::TargetServices{runtime_,
                                 ax::Desktop{*services_->accessibility, *services_->workspace,
                                             *services_->windows, core::real_clock()},
                                 slot_, [this] { return root_ / "account"; },
                                 std::make_shared<std::atomic<bool>>(true), services_},
        *services_->input);
  }
  void TearDown() override {
    tools_.reset();
    slot_->client.reset();
    for (pid_t pid : started_) {
      ::kill(-pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (!root_.empty()) fs::remove_all(root_);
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
  bool connected() {
    auto guard = slot_->mutex.try_lock();
    return guard && slot_->client != nullptr;
  }

  fs::path root_;
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<browser::BrowserSlot> slot_ = std::make_shared<browser::BrowserSlot>();
  std::shared_ptr<platform_linux::DesktopServices> services_;
  std::unique_ptr<ui_tools::UiTools> tools_;
  std::vector<pid_t> started_;
};

TEST_F(ChromeTargetsOnDesktop,
       TheAgentsChromeIsServedByThePageDriverAndAnotherChromiumByAccessibility) {
  const fs::path agent_profile = root_ / "account" / "chrome-profile";
  const pid_t agent = spawn_chromium(agent_profile, {"--remote-debugging-port=0", kPage});
  started_.push_back(agent);
  const pid_t other = spawn_chromium(root_ / "other-profile", {kPage});
  started_.push_back(other);
  ASSERT_TRUE(
      wait_until([&] { return browser::devtools_endpoint_in(agent_profile).has_value(); }, 60s));
  // Both are on screen and registered with the accessibility bus before the calls.
  for (pid_t pid : {agent, other}) {
    ASSERT_TRUE(wait_until(
        [&] {
          auto windows = services_->windows->windows();
          return windows &&
                 std::ranges::any_of(*windows, [&](const auto& w) { return w.pid == pid; });
        },
        60s));
    ASSERT_TRUE(
        wait_until([&] { return services_->accessibility->application(pid).has_value(); }, 60s));
  }

  // The other Chromium first: the attach reaches the agent's Chrome, whose process differs, so
  // the client is dropped and the other one is read through accessibility.
  std::string text = snapshot(other);
  EXPECT_TRUE(text.starts_with("App: ")) << text;
  EXPECT_FALSE(connected());

  // The agent's Chrome: attached, and its tab on screen read by the page driver (once the page
  // has its title).
  ASSERT_TRUE(wait_until(
      [&] {
        text = snapshot(agent);
        return text.starts_with("Page: Controls — data:text/html");
      },
      30s))
      << text;
  EXPECT_TRUE(connected());
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, std::regex("\\[(e\\d+)\\] button \"One\""))) << text;
  const std::string ref = match[1];
  EXPECT_TRUE(act(agent, ref).starts_with("1. click " + ref + " → ok")) << ref;
  EXPECT_TRUE(wait_until([&] { return snapshot(agent).starts_with("Page: Clicked — "); }, 10s));

  // The other Chromium stays with accessibility while the agent's Chrome is connected.
  text = snapshot(other);
  EXPECT_TRUE(text.starts_with("App: ")) << text;
}

// As the program runs it: a browser-mode run left the agent's own Chrome (launched on its pipe)
// connected in the slot; a computer-mode call aimed at that Chrome by its process works in the
// tab on screen through the page driver, not in the selected background tab.
TEST_F(ChromeTargetsOnDesktop, TheConnectedAgentChromeIsServedOnItsVisibleTab) {
  test::TempHome home;
  data_dirs::testing::forget_current_account();
  data_dirs::set_current_account(std::nullopt);
  const fs::path profile = browser::agent_profile_dir();
  auto chrome = std::make_shared<browser::AgentChrome>(runtime_.io_executor());
  browser::ConnectOptions options;
  options.client.runtime = &runtime_;
  options.client.desktop =
      std::shared_ptr<platform::Workspace>(services_, services_->workspace.get());
  browser::Connector connector(*chrome, options);
  auto connected = rt::block_on(runtime_, connector.connect(std::nullopt));
  ASSERT_TRUE(connected) << connected.error();
  browser::BrowserClient& client = **connected;
  const auto pid = chrome->pid();
  ASSERT_TRUE(pid);
  // The background tab stays selected on a blank page; the user's tab shows the page.
  const auto background = client.selected_tab();
  ASSERT_TRUE(background);
  ASSERT_TRUE(rt::block_on(runtime_, client.open_agent_window(kPage)));
  ASSERT_TRUE(rt::block_on(runtime_, client.set_window_visible(true)));
  const auto shown = client.selected_tab();
  ASSERT_TRUE(rt::block_on(runtime_, client.reuse_window(*background)));
  slot_->client = browser::as_session(std::move(*connected));
  ASSERT_TRUE(wait_until(
      [&] {
        auto windows = services_->windows->windows();
        return windows &&
               std::ranges::any_of(*windows, [&](const auto& w) { return w.pid == *pid; });
      },
      60s));

  std::string text;
  ASSERT_TRUE(wait_until(
      [&] {
        text = snapshot(*pid);
        return text.starts_with("Page: Controls — data:text/html");
      },
      30s))
      << text;
  // The shown tab was read, and the selection is still the background tab.
  {
    auto guard = slot_->mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(slot_->client->client()->selected_tab(), background);
    EXPECT_NE(shown, background);
  }

  tools_.reset();
  slot_->client.reset();
  chrome.reset();  // closing the pipe ends our Chrome
  browser::quit_chrome_using_profile(profile);
  test::wait_until([&] { return browser::chrome_pids_using_profile(profile).empty(); });
  data_dirs::testing::forget_current_account();
}

}  // namespace
