// A background run end to end through the command surface, with the agent's own Chrome for real
// (Debian's chromium, headed, on the test script's desktop): the run connects the browser slot
// and says so to the user, and `show_agent_browser` brings the window up afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/agent_fakes.h"
#include "browser/agent_chrome.h"
#include "browser/agent_session.h"
#include "browser/browser_client.h"
#include "browser/chrome_process.h"
#include "platform/workspace.h"
#include "rt/runtime.h"
#include "support/app_harness.h"
#include "support/process_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

constexpr std::string_view kOwnChromeNotice =
    "Working in Marrowlight's own Chrome window. When a site needs you to sign in, I'll pause and "
    "show you the window so you can sign in once; it stays signed in for later tasks.";

class BackgroundRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "needs a display: run under scripts/with-desktop";
  }
  void TearDown() override {
    chrome_.reset();  // closing the pipe ends our Chrome
    if (profile_.empty()) return;
    browser::quit_chrome_using_profile(profile_);
    test::wait_until([&] { return browser::chrome_pids_using_profile(profile_).empty(); });
  }

  test::AppHarness::Options options() {
    test::AppHarness::Options o;
    o.token = "tok";
    o.agent_parts = [this](agent::AgentParts& parts) {
      parts.browser = slot_;
      browser::ConnectOptions connect;
      connect.client.desktop = desktop_;
      connect.client.runtime = &runtime_;
      parts.browser_connector = browser::make_connector(chrome_, connect);
      parts.element_tools = std::make_shared<test::FakeElementTools>();
      parts.model_factory = [this](std::string, bool, std::vector<core::Json>) {
        return std::make_unique<test::ScriptedModel>(script_);
      };
      parts.workspace_factory = [this] {
        return marrowlight::MarrowlightTools(
            workspace_.post(), [](std::string_view) { return true; }, core::real_clock(),
            std::nullopt);
      };
      parts.limits.session_context_timeout = 200ms;
    };
    return o;
  }

  std::optional<std::int32_t> front_pid() {
    auto front = desktop_->front_window();
    return front ? std::optional<std::int32_t>(front->pid) : std::nullopt;
  }

  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<browser::AgentChrome> chrome_ =
      std::make_shared<browser::AgentChrome>(runtime_.io_executor());
  std::shared_ptr<platform::Workspace> desktop_ = platform::make_desktop_workspace();
  std::shared_ptr<browser::BrowserSlot> slot_ = std::make_shared<browser::BrowserSlot>();
  std::shared_ptr<test::ModelScript> script_ = std::make_shared<test::ModelScript>();
  test::FakeWorkspace workspace_;
  fs::path profile_;
};

TEST_F(BackgroundRun, GetsTheBrowserSlotConnectedWithTheNoticeAndShowsTheWindowAfterwards) {
  test::AppHarness app(options());
  profile_ = browser::agent_profile_dir();
  EXPECT_EQ(app.call("show_agent_browser"), "error: The agent's browser window isn't open yet.");
  ASSERT_EQ(app.call("set_run_mode", R"({"mode":"browser"})"), "null");
  script_->add({.blocks = {test::text_block("All done.")}});
  EXPECT_EQ(app.call("run_agent", R"({"instructions":"Look it up","model":"m-1","history":[]})"),
            "null");
  ASSERT_TRUE(app.events().wait_for("agent:stopped", 1, 60s));

  std::vector<std::string> notices;
  for (const auto& event : app.events().events()) {
    if (event.name != "agent-update") continue;
    auto update = core::parse_json(event.payload);
    if (update && (*update)["update_type"] == "notice")
      notices.push_back((*update)["message"].get<std::string>());
  }
  EXPECT_EQ(notices, std::vector<std::string>{std::string(kOwnChromeNotice)});
  auto ended = core::parse_json(*app.events().wait_for("agent:run-ended"));
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["outcome"], "completed");

  // The slot keeps the connected client of the agent's own Chrome.
  std::optional<std::string> window;
  {
    auto guard = slot_->mutex.try_lock();  // the run has ended: nobody holds it
    ASSERT_TRUE(guard);
    ASSERT_TRUE(slot_->client);
    EXPECT_TRUE(slot_->client->is_own_chrome());
    window = slot_->client->background_window_id();
  }
  ASSERT_TRUE(window);
  const auto pid = chrome_->pid();
  ASSERT_TRUE(pid);

  // The run lets go of the agent after its last event: until then the window is refused as
  // "still working".
  ASSERT_TRUE(test::wait_until([&] { return !app.state().app->agent_lock().is_locked(); }));
  EXPECT_EQ(app.call("show_agent_browser"), "null");
  auto watcher = rt::block_on(
      runtime_, browser::BrowserClient::open_on(chrome_->connection_for(profile_), true, {}));
  ASSERT_TRUE(watcher);
  // Chrome reports the state once the window manager has applied it: a round trip through the
  // X server after the request.
  auto window_state = [&] {
    Json params = {{"targetId", *window}};
    auto shown =
        rt::block_on(runtime_, watcher->browser_call("Browser.getWindowForTarget", params));
    return shown ? (*shown)["bounds"].value("windowState", "") : std::string("<no window>");
  };
  EXPECT_TRUE(test::wait_until([&] { return window_state() == "normal"; })) << window_state();
  EXPECT_TRUE(test::wait_until([&] { return front_pid() == pid; }));
}

}  // namespace
