// The agent's own Chrome for real: Debian's chromium, headed, on the display the test runs on
// (Xvfb with a window manager, started by the desktop test script). Each test gets a temporary
// home, so its own profile, and ends its Chrome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ranges>
#include <set>
#include <thread>

#include "bridge/command_registry.h"
#include "browser/agent_chrome.h"
#include "browser/agent_profile.h"
#include "browser/browser_client.h"
#include "browser/chrome_process.h"
#include "browser/connect.h"
#include "browser/open_profile.h"
#include "browser/process_table.h"
#include "core/file.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "permissions/profile_commands.h"
#include "platform/workspace.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "support/fixture_pages.h"
#include "support/process_watch.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::map<std::string, std::string> kPages = {
    {"/",
     "<!doctype html><title>Home</title><body><p>Hello \"quoted\" world</p>"
     "<a id=link href='/child?from=link' target=_blank>child</a></body>"},
    {"/child", "<!doctype html><title>Child</title><body>child page</body>"},
    {"/form", "<!doctype html><title>Form</title><body><input aria-label=Note></body>"},
    // A page whose script never yields once told to: from then on it answers no command. Told, not
    // timed, so that the commands that make it an agent tab are answered however slow the machine.
    {"/busy",
     "<!doctype html><title>Busy</title><body>busy<script>"
     "window.busy = () => setTimeout(() => { for (;;) {} }, 0);</script></body>"},
    {"/leave",
     "<!doctype html><title>Leave</title><body>unsaved<script>"
     "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
     "</script></body>"},
};

std::vector<std::string> command_line(pid_t pid) {
  auto raw = core::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
  auto args = raw ? browser::split_command_line(*raw) : std::vector<std::string>{};
  // Chrome rewrites its title into one text; the test's paths hold no spaces.
  if (args.size() == 1) {
    std::vector<std::string> words;
    for (auto word : std::views::split(args[0], ' '))
      words.emplace_back(word.begin(), word.end());
    return words;
  }
  return args;
}

// True when `wanted` appears in `args` in order (other arguments may sit between).
bool ordered_subsequence(const std::vector<std::string>& args,
                         const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const auto& arg : args) {
    if (next < wanted.size() && arg == wanted[next]) ++next;
  }
  return next == wanted.size();
}

class AgentChromeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "needs a display: run under scripts/with-desktop";
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account(std::nullopt);
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
    chrome_ = std::make_shared<browser::AgentChrome>(runtime_.io_executor());
    desktop_ = platform::make_desktop_workspace();
    options_.client.desktop = desktop_;
    options_.client.runtime = &runtime_;
    permissions::register_profile_commands(profile_commands_, chrome_,
                                           {.runtime = &runtime_, .desktop = desktop_});
  }

  void TearDown() override {
    chrome_.reset();  // closing the pipe ends our Chrome
    const fs::path profile = browser::agent_profile_dir();
    for (const pid_t pid : spawned_)
      ::kill(pid, SIGTERM);
    browser::quit_chrome_using_profile(profile);
    test::wait_until([&] { return browser::chrome_pids_using_profile(profile).empty(); });
    for (const pid_t pid : spawned_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    core::set_log_sink({});
    data_dirs::testing::forget_current_account();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return rt::block_on(runtime_, std::move(task));
  }

  std::unique_ptr<browser::BrowserClient> connect(
      std::optional<std::string> window = std::nullopt) {
    browser::Connector connector(*chrome_, options_);
    auto connected = run(connector.connect(std::move(window)));
    EXPECT_TRUE(connected) << connected.error();
    return connected ? std::move(*connected) : nullptr;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

  std::optional<std::int32_t> front_pid() {
    auto front = desktop_->front_window();
    return front ? std::optional<std::int32_t>(front->pid) : std::nullopt;
  }

  std::string call(std::string name, Json args = Json::object()) {
    auto reply = run(profile_commands_.invoke(std::move(name), std::move(args)));
    return reply ? core::to_json_text(*reply) : "error: " + reply.error();
  }

  // Opens the greeting page in the agent's window and shows the window; answers the page's
  // target once the window manager has shown it (its state follows a round trip behind), or ""
  // with the failure recorded.
  std::string show_greeting(browser::BrowserClient& client) {
    auto opened = run(client.open_agent_window(pages_.url("/")));
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return "";
    const std::string shown = *client.agent_tab();
    const bool showing =
        run(client.set_window_visible(true)).has_value() &&
        run(client.wait_for("Hello", 10000ms)).has_value() && test::wait_until([&] {
          Json params = {{"targetId", shown}};
          auto window = run(client.browser_call("Browser.getWindowForTarget", std::move(params)));
          return window &&
                 window->value("bounds", Json::object()).value("windowState", "") == "normal";
        });
    EXPECT_TRUE(showing);
    return showing ? shown : "";
  }

  // Another client on our Chrome, knowing nothing the first one learned.
  std::unique_ptr<browser::BrowserClient> open_fresh_client() {
    return run(browser::BrowserClient::open_on(
        chrome_->connection_for(browser::agent_profile_dir()), true, {}));
  }

  Json evaluate(browser::BrowserClient& client, const std::string& target, std::string expression) {
    Json params = {{"awaitPromise", true},
                   {"expression", std::move(expression)},
                   {"returnByValue", true},
                   {"userGesture", true}};
    auto reply = run(client.page_call(target, "Runtime.evaluate", std::move(params)));
    EXPECT_TRUE(reply) << reply.error().display();
    return reply ? reply->value("result", Json::object()).value("value", Json()) : Json();
  }

  void navigate(browser::BrowserClient& client, const std::string& target, const std::string& url,
                const std::string& text) {
    Json params = {{"url", url}};
    ASSERT_TRUE(run(client.page_call(target, "Page.navigate", std::move(params))));
    auto found = run(client.wait_for(text, 10000ms));
    ASSERT_TRUE(found) << found.error();
  }

  pid_t spawn_chromium(std::vector<std::string> args) {
    args.insert(args.begin(), "chromium");
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    return spawn_program(std::move(args));
  }

  pid_t spawn_program(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    spawned_.push_back(pid);
    return pid;
  }

  test::TempHome home_;
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 1}};
  test::FixturePages pages_{runtime_, kPages};
  std::shared_ptr<browser::AgentChrome> chrome_;
  browser::ConnectOptions options_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::shared_ptr<platform::Workspace> desktop_;
  bridge::CommandRegistry profile_commands_;
  std::vector<pid_t> spawned_;
};

TEST_F(AgentChromeTest, ConnectLaunchesWithTheSwitchesThenReusesTheWindowWithoutANewTab) {
  const fs::path profile = browser::agent_profile_dir();
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->is_own_chrome());
  EXPECT_THAT(lines(), Contains("[browser] Launching Marrowlight's Chrome with profile " +
                                profile.string()));
  const auto pid = chrome_->pid();
  ASSERT_TRUE(pid);
  auto wanted = browser::agent_chrome_args(profile);
  wanted.emplace_back("--no-startup-window");
  EXPECT_TRUE(ordered_subsequence(command_line(*pid), wanted));
  EXPECT_EQ(fs::status(profile).permissions(), fs::perms::owner_all);
  ASSERT_EQ(client->pages().size(), 1u);
  const auto window = client->window_target();
  ASSERT_TRUE(window);
  EXPECT_EQ(client->agent_tab(), window);

  client.reset();
  clear_lines();
  auto again = connect(window);
  ASSERT_TRUE(again);
  EXPECT_THAT(lines(), Contains("[browser] Reusing the background window"));
  EXPECT_THAT(lines(), Not(Contains(HasSubstr("Launching"))));
  EXPECT_EQ(again->window_target(), window);
  ASSERT_TRUE(run(again->refresh_pages()));
  EXPECT_EQ(again->pages().size(), 1u);
  EXPECT_EQ(chrome_->pid(), pid);
}

TEST_F(AgentChromeTest, AChromeThatDiedIsRelaunched) {
  auto client = connect();
  ASSERT_TRUE(client);
  const auto window = client->window_target();
  const auto pid = chrome_->pid();
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGKILL);
  ASSERT_TRUE(test::wait_until([&] { return !chrome_->pid(); }));
  client.reset();
  clear_lines();
  auto again = connect(window);
  ASSERT_TRUE(again);
  EXPECT_THAT(lines(), Contains(HasSubstr("[browser] Launching Marrowlight's Chrome")));
  EXPECT_THAT(lines(), Not(Contains("[browser] Reusing the background window")));
  EXPECT_NE(chrome_->pid(), pid);
  EXPECT_NE(again->window_target(), window);
}

TEST_F(AgentChromeTest, AChromeLeftByAnEarlierRunIsQuitAndRelaunched) {
  const fs::path profile = browser::agent_profile_dir();
  ASSERT_TRUE(browser::create_private_dir(profile));
  // It holds the profile but not our pipe.
  const pid_t left = spawn_chromium(
      {"--user-data-dir=" + profile.string(), "--no-first-run", "--no-startup-window"});
  ASSERT_GT(left, 0);
  ASSERT_TRUE(
      test::wait_until([&] { return !browser::chrome_pids_using_profile(profile).empty(); }));
  auto client = connect();
  ASSERT_TRUE(client);
  const auto seen = lines();
  EXPECT_THAT(seen,
              Contains("[browser] Marrowlight's Chrome is running but unreachable; restarting it"));
  EXPECT_THAT(seen, Contains(fmt::format("[browser] Quitting Chrome (pid {}) using {}", left,
                                         profile.string())));
  EXPECT_THAT(
      seen, Contains("[browser] Launching Marrowlight's Chrome with profile " + profile.string()));
  EXPECT_TRUE(client->is_own_chrome());
  EXPECT_NE(chrome_->pid(), std::optional<std::int32_t>(left));
}

TEST_F(AgentChromeTest, AUsersBrowserWithRemoteDebuggingIsTriedFirstAndIsNotOurOwn) {
  const fs::path user_profile = home_.config_home() / "chromium";
  fs::create_directories(user_profile);
  const pid_t user = spawn_chromium(
      {"--user-data-dir=" + user_profile.string(), "--remote-debugging-port=0", "--no-first-run"});
  ASSERT_GT(user, 0);
  ASSERT_TRUE(
      test::wait_until([&] { return browser::devtools_endpoint_in(user_profile).has_value(); }));
  const auto endpoint = *browser::devtools_endpoint_in(user_profile);
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(lines().at(0), "[browser] Trying the user's Chrome at " + endpoint);
  EXPECT_FALSE(client->is_own_chrome());
  EXPECT_FALSE(chrome_->pid().has_value());  // the agent's Chrome was not started
}

TEST_F(AgentChromeTest, EndTaskClosesTheTabsTheTaskOpenedAndKeepsTheUsersAndTheWindow) {
  auto client = connect();
  ASSERT_TRUE(client);
  const std::string window = *client->window_target();
  navigate(*client, window, pages_.url("/"), "Hello");
  run(client->begin_task());

  // A tab the user opens meanwhile, through another client: no opener of the task's.
  auto other = open_fresh_client();
  ASSERT_TRUE(other);
  const std::string user_url = pages_.url("/child?from=user");
  ASSERT_TRUE(run(other->open_agent_window(user_url)));
  const std::string user_tab = *other->agent_tab();

  // The task: a popup, a target=_blank link, and a window of its own with a beforeunload handler.
  evaluate(*client, window, "window.open('/child?from=popup'); 1");
  evaluate(*client, window, "document.getElementById('link').click(); 1");
  ASSERT_TRUE(run(client->open_agent_window(pages_.url("/leave"))));
  ASSERT_TRUE(test::wait_until(
      [&] { return run(client->refresh_pages()) && client->pages().size() == 5; }));

  auto closed = run(client->end_task());
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, 3u);
  EXPECT_EQ(client->agent_tab(), client->window_target());
  ASSERT_TRUE(test::wait_until(
      [&] { return run(client->refresh_pages()) && client->pages().size() == 2; }));
  std::set<std::string> left;
  for (const auto& page : client->pages())
    left.insert(page.target_id);
  EXPECT_EQ(left, (std::set<std::string>{window, user_tab}));

  // Without a begin, nothing is closed.
  evaluate(*client, window, "window.open('/child?from=later'); 1");
  EXPECT_EQ(run(client->end_task()), 0u);
}

// The user works in a tab of their own beside the agent's window; a task selects that tab, and
// meanwhile the user opens a form from it and starts typing. The form is the user's: the task's
// end closes only what the task's own tabs opened. The second task starts as the run loop starts
// it, from the client kept in the slot, whose agent tab is still the user's.
TEST_F(AgentChromeTest, EndTaskKeepsATabTheUserOpenedFromTheirOwnTabThatTheTaskSelected) {
  auto client = connect();
  ASSERT_TRUE(client);
  const std::string window = *client->window_target();
  navigate(*client, window, pages_.url("/"), "Hello");
  auto user = open_fresh_client();
  ASSERT_TRUE(user);
  ASSERT_TRUE(run(user->open_agent_window(pages_.url("/"))));
  const std::string users_tab = *user->agent_tab();

  for (int task = 1; task <= 2; ++task) {
    SCOPED_TRACE(fmt::format("task {}", task));
    ASSERT_TRUE(run(client->ensure_agent_window()));
    run(client->begin_task());
    ASSERT_TRUE(run(client->refresh_pages()));
    const auto& pages = client->pages();
    const auto found = std::ranges::find(pages, users_tab, &browser::Page::target_id);
    ASSERT_NE(found, pages.end());
    const std::size_t index = found - pages.begin();
    ASSERT_EQ(run(client->select_page(index)), fmt::format("Selected page {}", index));

    // The user's form, opened from their tab, with a draft typed in.
    const std::string form_url = pages_.url(fmt::format("/form?task={}", task));
    evaluate(*user, users_tab, fmt::format("window.open('{}'); 1", form_url));
    std::string form;
    ASSERT_TRUE(test::wait_until([&] {
      if (!run(user->refresh_pages())) return false;
      for (const auto& page : user->pages())
        if (page.url == form_url) form = page.target_id;
      return !form.empty();
    }));
    ASSERT_TRUE(test::wait_until([&] {
      return evaluate(*user, form,
                      "document.querySelector('input') ? (document.querySelector('input').value "
                      "= 'draft', true) : false") == true;
    }));
    // The task's own popup, from the agent's window.
    const std::string popup_url = pages_.url(fmt::format("/child?task={}", task));
    evaluate(*client, window, fmt::format("window.open('{}'); 1", popup_url));
    ASSERT_TRUE(test::wait_until([&] {
      return run(client->refresh_pages()) &&
             std::ranges::any_of(client->pages(),
                                 [&](const browser::Page& page) { return page.url == popup_url; });
    }));

    auto closed = run(client->end_task());
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(*closed, 1u);
    // A closed tab leaves the browser's list a moment after the close is answered.
    std::set<std::string> urls;
    EXPECT_TRUE(test::wait_until([&] {
      if (!run(client->refresh_pages())) return false;
      urls.clear();
      for (const auto& page : client->pages())
        urls.insert(page.url);
      return !urls.contains(popup_url);
    }));
    EXPECT_TRUE(urls.contains(form_url));
    EXPECT_EQ(evaluate(*user, form, "document.querySelector('input').value"), "draft");
    EXPECT_TRUE(std::ranges::any_of(
        client->pages(), [&](const browser::Page& page) { return page.target_id == users_tab; }));
  }
}

// The tab on screen among many in background windows, some of whose pages never answer: a client
// that has not worked in any of them yet (as the element tools' is) finds it in about one probe's
// bound, each tab attached and asked at once.
TEST_F(AgentChromeTest, TheTabOnScreenIsFoundAmongManyTabsWithinOneBound) {
  auto client = connect();
  ASSERT_TRUE(client);
  std::vector<std::string> busy;
  for (int i = 0; i < 16; ++i) {
    const std::string path = i % 4 == 0 ? "/busy" : fmt::format("/child?n={}", i);
    auto opened = run(client->open_agent_window(pages_.url(path)));
    ASSERT_TRUE(opened) << opened.error();
    if (path == "/busy") busy.push_back(*client->agent_tab());
  }
  for (const auto& target : busy) {
    ASSERT_TRUE(
        test::wait_until([&] { return evaluate(*client, target, "'busy' in window") == true; }));
    evaluate(*client, target, "busy(), 1");
  }
  const std::string shown = show_greeting(*client);
  ASSERT_FALSE(shown.empty());
  auto fresh = open_fresh_client();
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->pages().size(), 18u);
  const auto began = std::chrono::steady_clock::now();
  auto found = run(fresh->visible_page());
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(found, shown);
  // One probe's bound is 500 ms; the rest is room for a loaded machine under the sanitizers,
  // where attaching to 18 tabs at once took 2.6 s.
  EXPECT_LT(took, 3000ms);
}

// The tab on screen, its page busy for longer than one probe's bound (as on a loaded machine), is
// still found: the tabs that gave no answer are asked once more before "no visible Chrome tab".
TEST_F(AgentChromeTest, TheTabOnScreenIsFoundThoughItAnswersLate) {
  auto client = connect();
  ASSERT_TRUE(client);
  const std::string shown = show_greeting(*client);
  ASSERT_FALSE(shown.empty());
  auto fresh = open_fresh_client();
  ASSERT_TRUE(fresh);

  evaluate(
      *client, shown,
      "setTimeout(() => { const end = Date.now() + 1200; while (Date.now() < end) {} }, 0), 1");
  const auto found = run(fresh->visible_page());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, shown);
}

TEST_F(AgentChromeTest, TabCommandsAndDialogsGiveTheirTexts) {
  auto client = connect();
  ASSERT_TRUE(client);
  const std::string window = *client->window_target();
  const std::string home = pages_.url("/");
  navigate(*client, window, home, "Hello");

  EXPECT_EQ(run(client->list_pages()), "0: " + home + " [selected]\n");
  EXPECT_EQ(run(client->select_page(5)).error(), "page index 5 out of range (0..1)");
  EXPECT_EQ(run(client->close_page(0)).error(), "cannot close the last open page");
  EXPECT_EQ(run(client->select_page(0)), "Selected page 0");
  EXPECT_EQ(run(client->wait_for("Hello \"quoted\" world", 5000ms)),
            "Element with text \"Hello \"quoted\" world\" found");
  EXPECT_EQ(run(client->wait_for("absent", 300ms)).error(), "timeout waiting for text: absent");
  EXPECT_EQ(run(client->wait_for("Hello", 0ms)).error(), "timeout waiting for text: Hello");

  auto events = client->connection()->subscribe();
  // The dialog is seen as an event of the tab (the Page domain is on) and then answered.
  auto next_dialog = [&]() -> asio::awaitable<std::string> {
    for (;;) {
      auto event = co_await events.receive();
      if (!event) co_return std::string("<connection ended>");
      if (event->method == "Page.javascriptDialogOpening") {
        co_return event->params.value("type", "") + ": " + event->params.value("message", "");
      }
    }
  };
  evaluate(*client, window, "setTimeout(() => alert('hi'), 0); 1");
  EXPECT_EQ(run(rt::with_timeout(10s, next_dialog())), "alert: hi");
  EXPECT_EQ(run(client->handle_dialog(true, std::nullopt)), "Successfully accepted dialog");

  evaluate(*client, window, "setTimeout(() => { window.answer = prompt('Name?'); }, 0); 1");
  EXPECT_EQ(run(rt::with_timeout(10s, next_dialog())), "prompt: Name?");
  EXPECT_EQ(run(client->handle_dialog(true, std::string("Ada"))), "Successfully accepted dialog");
  EXPECT_EQ(evaluate(*client, window, "window.answer"), "Ada");
  EXPECT_FALSE(run(client->handle_dialog(false, std::nullopt)));  // no dialog open now
}

TEST_F(AgentChromeTest, SetWindowVisibleMinimisesAndShowsTheWindowAndActivatesChrome) {
  auto client = connect();
  ASSERT_TRUE(client);
  auto state = [&]() {
    Json params = {{"targetId", *client->agent_tab()}};
    auto window = run(client->browser_call("Browser.getWindowForTarget", std::move(params)));
    EXPECT_TRUE(window);
    return window ? window->value("bounds", Json::object()).value("windowState", "") : "";
  };
  // Chrome reports the state the window manager has applied, which follows the request by a
  // round trip through the X server: wait for it, bounded.
  auto settles_at = [&](const std::string& wanted) {
    std::string seen = state();
    for (int i = 0; i < 100 && seen != wanted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      seen = state();
    }
    return seen;
  };
  ASSERT_TRUE(run(client->set_window_visible(false)));
  EXPECT_EQ(settles_at("minimized"), "minimized");
  ASSERT_TRUE(run(client->set_window_visible(true)));
  EXPECT_EQ(settles_at("normal"), "normal");
  // The window manager's active window is Chrome's (its _NET_WM_PID is the browser's pid).
  EXPECT_TRUE(test::wait_until([&] { return front_pid() == chrome_->pid(); }));
}

TEST_F(AgentChromeTest, ALaunchLeavesTheUsersAppInFront) {
  // The user's own browser stands for any app of the user's.
  const fs::path user_profile = home_.root() / "user-browser";
  const pid_t app = spawn_chromium({"--user-data-dir=" + user_profile.string(), "--no-first-run",
                                    pages_.url("/child?from=user")});
  ASSERT_GT(app, 0);
  ASSERT_TRUE(test::wait_until([&] { return front_pid() == app; }));
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_THAT(lines(), Contains(HasSubstr("[browser] Launching Marrowlight's Chrome")));
  EXPECT_TRUE(test::wait_until([&] { return front_pid() == app; }));
  EXPECT_EQ(front_pid(), app);
}

TEST_F(AgentChromeTest, OpeningTheProfileShowsAWindowWhetherOrNotChromeRuns) {
  const fs::path profile = browser::agent_profile_dir();
  const std::string url = pages_.url("/child?from=first");
  EXPECT_EQ(call("open_browser_profile_url", {{"url", url}}), "null");
  ASSERT_TRUE(chrome_->pid());
  auto watcher = run(browser::BrowserClient::open_on(chrome_->connection_for(profile), true, {}));
  ASSERT_TRUE(watcher);
  auto shown_page = [&](const std::string& wanted) -> std::optional<std::string> {
    if (!run(watcher->refresh_pages())) return std::nullopt;
    for (const auto& page : watcher->pages()) {
      if (page.url == wanted) return page.target_id;
    }
    return std::nullopt;
  };
  auto window_state = [&](const std::string& target) {
    Json params = {{"targetId", target}};
    auto window = run(watcher->browser_call("Browser.getWindowForTarget", std::move(params)));
    return window ? window->value("bounds", Json::object()).value("windowState", "") : "";
  };
  ASSERT_TRUE(test::wait_until([&] { return shown_page(url).has_value(); }));
  // The state Chrome reports follows the window manager, a round trip behind.
  const auto first = *shown_page(url);
  EXPECT_TRUE(test::wait_until([&] { return window_state(first) == "normal"; }))
      << window_state(first);

  // Running now: a new window of the same Chrome, in front.
  const auto pid = chrome_->pid();
  EXPECT_EQ(call("open_browser_profile"), "null");
  EXPECT_EQ(chrome_->pid(), pid);
  ASSERT_TRUE(test::wait_until([&] { return shown_page("about:blank").has_value(); }));
  const auto second = *shown_page("about:blank");
  EXPECT_TRUE(test::wait_until([&] { return window_state(second) == "normal"; }))
      << window_state(second);
  EXPECT_TRUE(test::wait_until([&] { return front_pid() == pid; }));
}

// A Chrome that we did not start holds the agent profile (the user opened it, with a DevTools
// port): Chromium hands our start to it, which opens the address, and exits without a word on
// our pipe. That is the profile opened, and the other Chrome's port file stays.
TEST_F(AgentChromeTest, OpeningTheProfileThatAnotherChromeHoldsHandsTheAddressToIt) {
  const fs::path profile = browser::agent_profile_dir();
  ASSERT_TRUE(browser::create_private_dir(profile));
  const pid_t other =
      spawn_chromium({"--user-data-dir=" + profile.string(), "--remote-debugging-port=0",
                      "--no-first-run", "--no-startup-window"});
  ASSERT_GT(other, 0);
  ASSERT_TRUE(test::wait_until([&] { return browser::devtools_endpoint_in(profile).has_value(); }));
  ASSERT_EQ(browser::profile_lock_holder(profile), other);
  const auto port_file = core::read_file(profile / "DevToolsActivePort");
  ASSERT_TRUE(port_file);
  const std::string url = pages_.url("/child?from=handoff");
  EXPECT_EQ(call("open_browser_profile_url", {{"url", url}}), "null");
  EXPECT_THAT(lines(), Contains(fmt::format("[browser] Chrome (pid {}) already runs on the "
                                            "profile: opened in the running Chrome",
                                            other)));
  EXPECT_THAT(lines(), Not(Contains(HasSubstr("ended before it answered"))));
  EXPECT_EQ(core::read_file(profile / "DevToolsActivePort"), port_file);
  EXPECT_TRUE(test::wait_until([&] {
    return std::ranges::any_of(pages_.received(), [](const net::ServerRequest& request) {
      return request.target == "/child?from=handoff";
    });
  })) << "the running Chrome opened the address";
  EXPECT_FALSE(chrome_->pid());  // ours handed over and ended
  EXPECT_EQ(browser::chrome_pids_using_profile(profile), std::vector<std::int32_t>{other});
}

TEST_F(AgentChromeTest, CookiesAreClearedInOurRunningChromeAndReadFromItsFileOnceItQuit) {
  auto client = connect();
  ASSERT_TRUE(client);
  Json cookies = Json::array();
  for (const auto& [name, domain] : std::vector<std::pair<std::string, std::string>>{
           {"a", "shop.test"}, {"b", ".shop.test"}, {"c", "mail.shop.test"}, {"d", "other.test"}}) {
    cookies.push_back({{"domain", domain},
                       {"expires", 4102444800},
                       {"name", name},
                       {"path", "/"},
                       {"value", "1"}});
  }
  Json params = {{"cookies", cookies}};
  ASSERT_TRUE(run(client->browser_call("Storage.setCookies", std::move(params))));

  EXPECT_EQ(call("clear_domain_cookies", {{"domain", "shop.test"}}), "null");
  auto left = run(client->browser_call("Storage.getCookies"));
  ASSERT_TRUE(left);
  std::set<std::string> names;
  for (const auto& cookie : left->value("cookies", Json::array()))
    names.insert(cookie.value("name", "") + "@" + cookie.value("domain", ""));
  EXPECT_EQ(names, (std::set<std::string>{"c@mail.shop.test", "d@other.test"}));

  // Chrome writes its cookies to the profile's database as it quits.
  client.reset();
  EXPECT_EQ(browser::quit_agent_chrome(), 1u);
  ASSERT_TRUE(test::wait_until([&] { return !chrome_->pid().has_value(); }));
  auto status = call("get_browser_profile_status");
  auto sessions = core::parse_json(status);
  ASSERT_TRUE(sessions) << status;
  EXPECT_THAT((*sessions)["sessions"].get<std::vector<std::string>>(),
              ::testing::UnorderedElementsAre("mail.shop.test", "other.test"));
}

TEST_F(AgentChromeTest, ResetQuitsOurChromeAndDeletesTheProfileAfterItExited) {
  auto client = connect();
  ASSERT_TRUE(client);
  const auto pid = chrome_->pid();
  ASSERT_TRUE(pid);
  client.reset();
  EXPECT_EQ(call("reset_browser_profile"), "null");
  EXPECT_TRUE(test::process_gone(*pid));
  EXPECT_FALSE(fs::exists(browser::agent_profile_dir()));
}

// Chrome's browser process has ended (it crashed) while its children still run on the profile:
// nothing is left to ask to quit, and the reset still waits for every one of them before it
// deletes the folder they write into. The children are held stopped until after the reset has
// begun, so they are certainly still there when it looks.
TEST_F(AgentChromeTest, ResetWaitsForChromesChildrenWhenItsBrowserProcessHasEnded) {
  auto client = connect();
  ASSERT_TRUE(client);
  client.reset();
  const fs::path profile = browser::agent_profile_dir();
  const auto browser_pid = chrome_->pid();
  ASSERT_TRUE(browser_pid);
  std::vector<std::int32_t> children;
  for (const auto pid : browser::profile_pids_in_use(profile))
    if (pid != *browser_pid) children.push_back(pid);
  ASSERT_FALSE(children.empty());
  for (const auto pid : children)
    ::kill(pid, SIGSTOP);
  ::kill(*browser_pid, SIGKILL);
  ASSERT_TRUE(test::wait_until([&] { return !chrome_->pid().has_value(); }));
  std::jthread resume([&] {
    std::this_thread::sleep_for(500ms);
    for (const auto pid : children)
      ::kill(pid, SIGCONT);
  });
  EXPECT_EQ(call("reset_browser_profile"), "null");
  std::vector<std::int32_t> left;
  for (const auto pid : children)
    if (!test::process_gone(pid)) left.push_back(pid);
  EXPECT_EQ(left, std::vector<std::int32_t>{}) << "still running when the reset answered";
  EXPECT_FALSE(fs::exists(profile));
  resume.join();
  for (const auto pid : left)
    ::kill(pid, SIGKILL);
}

TEST_F(AgentChromeTest, QuitAgentChromeSignalsOnlyThatProfilesMainProcess) {
  auto client = connect();
  ASSERT_TRUE(client);
  const auto pid = chrome_->pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(browser::chrome_pids_using_profile(browser::agent_profile_dir()),
            std::vector<std::int32_t>{*pid});
  EXPECT_EQ(browser::quit_agent_chrome(), 1u);
  EXPECT_TRUE(test::wait_until([&] { return !chrome_->pid().has_value(); }));
}

TEST_F(AgentChromeTest, OpeningTheProfileGoesThroughTheRunningOwnerAndRefusesSwitches) {
  auto client = connect();
  ASSERT_TRUE(client);
  const auto pid = chrome_->pid();
  EXPECT_EQ(run(browser::open_agent_profile(*chrome_, std::string("--remote-debugging-port=9222"))),
            std::unexpected(std::string(browser::kNotWebAddressText)));
  const std::string url = pages_.url("/child?from=profile");
  ASSERT_TRUE(run(browser::open_agent_profile(*chrome_, url)));
  EXPECT_EQ(chrome_->pid(), pid);  // no second Chrome
  ASSERT_TRUE(test::wait_until([&] {
    if (!run(client->refresh_pages())) return false;
    return std::ranges::any_of(client->pages(), [&](const auto& page) { return page.url == url; });
  }));
}

}  // namespace
