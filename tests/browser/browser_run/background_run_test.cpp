// A background run end to end through the command surface, with the agent's own Chrome for real
// (Debian's chromium, headed, on the test script's desktop): the run connects the browser slot
// and says so to the user, and `show_agent_browser` brings the window up afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "browser/agent_chrome.h"
#include "browser/agent_profile.h"
#include "browser/agent_session.h"
#include "browser/browser_client.h"
#include "browser/chrome_process.h"
#include "browser/connect.h"
#include "platform/accessibility.h"
#include "platform/process_input.h"
#include "platform/window_server.h"
#include "platform/workspace.h"
#include "rt/runtime.h"
#include "run/agent/agent_fakes.h"
#include "support/app_harness.h"
#include "support/fixture_pages.h"
#include "support/process_watch.h"
#include "support/temp_home.h"
#include "ui_tools/ui_tools.h"

extern char** environ;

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
    if (users_browser_ > 0) {
      ::kill(users_browser_, SIGTERM);
      test::wait_until([&] { return ::waitpid(users_browser_, nullptr, WNOHANG) != 0; });
      ::kill(users_browser_, SIGKILL);
      ::waitpid(users_browser_, nullptr, 0);
    }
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
      if (real_element_tools_) {
        // Approvals are not what this run is about: the gate lets every call through.
        parts.gate = std::make_shared<test::FakeGate>();
        // No app is named in a browser run: the desktop is never asked.
        parts.element_tools = std::make_shared<ui_tools::UiTools>(
            ui_tools::TargetServices{
                runtime_,
                ax::Desktop{*no_accessibility_, *no_workspace_, *no_windows_, core::real_clock()},
                slot_, [] { return fs::path("/nonexistent"); },
                std::make_shared<std::atomic<bool>>(true)},
            *no_input_);
      } else {
        parts.element_tools = std::make_shared<test::FakeElementTools>();
      }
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

  // The user's own Chromium on `profile`, with remote debugging on a port of the system's choice.
  void start_users_browser(const fs::path& profile) {
    std::vector<std::string> args = {"chromium", "--user-data-dir=" + profile.string(),
                                     "--remote-debugging-port=0", "--no-first-run",
                                     "--no-default-browser-check"};
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        ::posix_spawnp(&users_browser_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) users_browser_ = -1;
  }

  std::optional<std::int32_t> front_pid() {
    auto front = desktop_->front_window();
    return front ? std::optional<std::int32_t>(front->pid) : std::nullopt;
  }

  // A profile of this process's own: test processes run side by side.
  test::TempHome home_;
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<browser::AgentChrome> chrome_ =
      std::make_shared<browser::AgentChrome>(runtime_.io_executor());
  std::shared_ptr<platform::Workspace> desktop_ = platform::make_desktop_workspace();
  std::shared_ptr<browser::BrowserSlot> slot_ = std::make_shared<browser::BrowserSlot>();
  std::shared_ptr<test::ModelScript> script_ = std::make_shared<test::ModelScript>();
  test::FakeWorkspace workspace_;
  fs::path profile_;
  pid_t users_browser_ = -1;
  bool real_element_tools_ = false;
  std::unique_ptr<platform::Accessibility> no_accessibility_ =
      platform::make_unavailable_accessibility();
  std::unique_ptr<platform::Workspace> no_workspace_ = platform::make_unavailable_workspace();
  std::unique_ptr<platform::WindowServer> no_windows_ = platform::make_unavailable_window_server();
  std::unique_ptr<platform::ProcessInput> no_input_ = platform::make_unavailable_process_input();
};

// The strings of the agent-update events of `type`, in order.
std::vector<std::string> updates(test::AppHarness& app, std::string_view type) {
  std::vector<std::string> out;
  for (const auto& event : app.events().events()) {
    if (event.name != "agent-update") continue;
    auto update = core::parse_json(event.payload);
    if (update && (*update)["update_type"] == type)
      out.push_back((*update)["message"].get<std::string>());
  }
  return out;
}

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

// The agent works in the user's own Chromium, which runs with remote debugging. The user looked
// at the agent's window after a task, and the connection was lost afterwards while the browser
// and the window stayed: the next task connects anew, finds the same window as the user left it,
// shown, and minimises it before it begins.
TEST_F(BackgroundRun, ANewConnectionMinimisesTheRememberedWindowTheUserLeftShown) {
  test::AppHarness app(options());
  const fs::path user_profile = browser::config_home() / "chromium";
  fs::create_directories(user_profile);
  start_users_browser(user_profile);
  ASSERT_GT(users_browser_, 0);
  ASSERT_TRUE(
      test::wait_until([&] { return browser::devtools_endpoint_in(user_profile).has_value(); }));
  const std::string endpoint = *browser::devtools_endpoint_in(user_profile);
  ASSERT_EQ(app.call("set_run_mode", R"({"mode":"browser"})"), "null");
  const std::string request = R"({"instructions":"Look it up","model":"m-1","history":[]})";
  script_->add({.blocks = {test::text_block("All done.")}});
  ASSERT_EQ(app.call("run_agent", request), "null");
  ASSERT_TRUE(app.events().wait_for("agent:stopped", 1, 60s));
  ASSERT_TRUE(test::wait_until([&] { return !app.state().app->agent_lock().is_locked(); }));
  auto window_id = [&]() -> std::optional<std::string> {
    auto guard = slot_->mutex.try_lock();  // no run holds it now
    if (!guard || !slot_->client) return std::nullopt;
    return slot_->client->background_window_id();
  };
  const auto window = window_id();
  ASSERT_TRUE(window);

  EXPECT_EQ(app.call("show_agent_browser"), "null");
  auto watcher = rt::block_on(runtime_, browser::BrowserClient::open_connection(endpoint, 10s, {}));
  ASSERT_TRUE(watcher);
  // Chrome reports the state once the window manager has applied it.
  auto window_state = [&] {
    Json params = {{"targetId", *window}};
    auto shown =
        rt::block_on(runtime_, watcher->browser_call("Browser.getWindowForTarget", params));
    return shown ? (*shown)["bounds"].value("windowState", "") : std::string("<no window>");
  };
  ASSERT_TRUE(test::wait_until([&] { return window_state() == "normal"; })) << window_state();

  {
    auto guard = slot_->mutex.try_lock();
    ASSERT_TRUE(guard);
    slot_->client->client()->connection()->close();
  }
  script_->add({.blocks = {test::text_block("Done again.")}});
  ASSERT_EQ(app.call("run_agent", request), "null");
  ASSERT_TRUE(app.events().wait_for("agent:stopped", 2, 60s));
  ASSERT_TRUE(test::wait_until([&] { return !app.state().app->agent_lock().is_locked(); }));
  EXPECT_EQ(window_id(), window);  // the same window, found again
  EXPECT_TRUE(test::wait_until([&] { return window_state() == "minimized"; })) << window_state();
}

TEST_F(BackgroundRun, TheModelOpensAFormFillsItAndTheSiteReceivesTheSubmission) {
  test::FixturePages pages(
      runtime_, {{"/intake",
                  "<!doctype html><title>Intake</title><body><form action='/submit' method='post'>"
                  "<label for=name>Name</label><input id=name name=name>"
                  "<label><input type=checkbox name=consent> Consent</label>"
                  "<select name=ward aria-label=Ward><option value=a>Acute</option>"
                  "<option value=c>Cardiology</option></select>"
                  "<button type=submit>Send</button></form></body>"},
                 {"/submit", "<!doctype html><title>Sent</title><body>Thanks, received.</body>"}});
  real_element_tools_ = true;
  test::AppHarness app(options());
  profile_ = browser::agent_profile_dir();
  ASSERT_EQ(app.call("set_run_mode", R"({"mode":"browser"})"), "null");
  const std::string form = pages.url("/intake");
  // References of the form as the page driver numbers it: e1 the name field, e2 the consent box,
  // e3 the ward list (e4 and e5 its options), e6 the button.
  script_->add({.blocks = {test::tool_use("t1", "browser_navigate", {{"go_to_url", form}})}});
  // "Navigated" means the new document is on its way, not that it has loaded: the model waits
  // for the form's last words before reading it, as the tool's answer tells it to check.
  script_->add(
      {.blocks = {test::tool_use("t1b", "browser_navigate", {{"wait_for_text", "Send"}})}});
  script_->add({.blocks = {test::tool_use("t2", "ui_snapshot", Json::object())}});
  script_->add({.blocks = {test::tool_use(
                    "t3", "fill_fields",
                    {{"fields", Json::array({{{"ref", "e1"}, {"value", "Jane Doe"}}})}})}});
  script_->add(
      {.blocks = {test::tool_use(
           "t4", "ui_batch",
           {{"actions", Json::array({{{"action", "check"}, {"ref", "e2"}},
                                     {{"action", "select"}, {"ref", "e3"}, {"value", "Cardiology"}},
                                     {{"action", "click"}, {"ref", "e6"}}})}})}});
  script_->add(
      {.blocks = {test::tool_use("t5", "browser_navigate", {{"wait_for_text", "Thanks"}})}});
  script_->add({.blocks = {test::text_block("Sent the form.")}});
  EXPECT_EQ(
      app.call("run_agent", R"({"instructions":"Send the intake","model":"m-1","history":[]})"),
      "null");
  ASSERT_TRUE(app.events().wait_for("agent:stopped", 1, 120s));

  auto ended = core::parse_json(*app.events().wait_for("agent:run-ended"));
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["outcome"], "completed") << ended->dump();
  // The tool results in order: navigation, the wait, the page read, the fill, the batch, the
  // wait for the answer page.
  const auto results = updates(app, "browser_result");
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0], "Navigated to " + form);
  EXPECT_EQ(results[1], "Element with text \"Send\" found");
  EXPECT_EQ(results[2], "Page: Intake — " + form +
                            "\n[e1] textbox \"Name\"\n[e2] checkbox \"Consent\" unchecked\n"
                            "[e3] combobox \"Ward\" = \"Acute\" collapsed\n"
                            "  [e4] option \"Acute\" selected\n  [e5] option \"Cardiology\"\n"
                            "[e6] button \"Send\"");
  EXPECT_THAT(results[3], ::testing::StartsWith("1. fill e1 \"Jane Doe\" → ok\n"));
  EXPECT_THAT(results[4], ::testing::StartsWith("1. check e2 → ok\n2. select e3 \"Cardiology\" → "
                                                "ok\n3. click e6 → ok\n"));
  EXPECT_EQ(results[5], "Element with text \"Thanks\" found");
  std::vector<std::string> posts;
  for (const auto& request : pages.received())
    if (request.method == "POST") posts.push_back(request.target + " " + request.body);
  EXPECT_EQ(posts, std::vector<std::string>{"/submit name=Jane+Doe&consent=on&ward=c"});
}

}  // namespace
