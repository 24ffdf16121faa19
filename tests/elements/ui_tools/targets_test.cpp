// The agent's Chrome as the element tools reach it: a browser already in the slot is asked for
// its process and nothing else is tried; an empty slot attaches a session on the pipe of the
// agent's own Chrome once per process (every way it can fail recorded, with its log line); and
// the tab a call works in, chosen by asking every tab at once whether the user sees it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "browser/agent_session.h"
#include "browser/browser_client.h"
#include "core/log.h"
#include "rt/runtime.h"
#include "support/devtools_peer.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/fake_input.h"
#include "ui_tools/targets.h"
#include "ui_tools/ui_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

constexpr std::string_view kNoTab =
    "No tab selected. List tabs and switch to one, or open a new tab.";
constexpr std::int32_t kChromePid = 50;

// A Chrome whose tabs answer the visibility probe as scripted. The probes are held until every
// tab (that can be attached) has been asked, then answered together: probes asked one after
// another would each run out of time before the next is sent.
class ScriptedChrome {
 public:
  static constexpr const char* kLate = "(late)";
  static constexpr const char* kFails = "(fails)";

  test::PeerAnswer operator()(const Json& command) {
    std::lock_guard lock(mutex);
    const std::string method = command.value("method", "");
    if (method == "Target.attachToBrowserTarget") {
      if (!answer_attach) return {};
      return {{test::reply_to(command, {{"sessionId", "B"}})}};
    }
    if (method == "Target.getTargets") {
      if (targets_error) return {{test::error_to(command, -32000, "Browser is closing")}};
      Json infos = Json::array();
      for (const auto& [id, answer] : tabs)
        infos.push_back({{"targetId", id}, {"type", "page"}, {"url", "http://x/" + id}});
      return {{test::reply_to(command, {{"targetInfos", infos}})}};
    }
    if (method == "Target.attachToTarget") {
      const std::string id = command["params"].value("targetId", "");
      if (silent_attaches.contains(id)) return {};
      if (!hold_attaches) return {{test::reply_to(command, {{"sessionId", "S-" + id}})}};
      held_attaches.push_back(command);
      if (held_attaches.size() < tabs.size() - silent_attaches.size()) return {};
      test::PeerAnswer answer;
      for (const auto& attach : held_attaches) {
        answer.messages.push_back(
            test::reply_to(attach, {{"sessionId", "S-" + attach["params"].value("targetId", "")}}));
      }
      held_attaches.clear();
      return answer;
    }
    if (method == "SystemInfo.getProcessInfo") {
      Json list = Json::array({{{"type", "gpu-process"}, {"id", pid.load() + 1}},
                               {{"type", "browser"}, {"id", pid.load()}}});
      return {{test::reply_to(command, {{"processInfo", list}})}};
    }
    if (method == "Browser.getWindowForTarget") {
      const std::string id = command["params"].value("targetId", "");
      const char* state = minimised.contains(id) ? "minimized" : "normal";
      return {{test::reply_to(command, {{"windowId", 1}, {"bounds", {{"windowState", state}}}})}};
    }
    if (method == "Runtime.evaluate") {
      held.push_back(command);
      if (held.size() < tabs.size() - silent_attaches.size()) return {};
      test::PeerAnswer answer;
      for (const auto& probe : held) {
        const std::string tab = probe.value("sessionId", "").substr(2);
        const std::string state = tabs.at(tab);
        if (state == kLate) continue;
        if (state == kFails) {
          answer.messages.push_back(test::error_to(probe, -32000, "Cannot find context"));
          continue;
        }
        answer.messages.push_back(
            test::reply_to(probe, {{"result", {{"type", "string"}, {"value", state}}}}));
      }
      held.clear();
      return answer;
    }
    return {{test::reply_to(command)}};
  }

  std::mutex mutex;
  std::map<std::string, std::string> tabs;  // target id -> its probe's answer, in id order
  std::set<std::string> minimised;          // tabs whose window is minimised
  std::vector<Json> held;
  // Attaches answered only once every tab has asked (none is answered while another waits), and
  // tabs whose attach is never answered.
  bool hold_attaches = false;
  std::vector<Json> held_attaches;
  std::set<std::string> silent_attaches;
  std::atomic<std::int32_t> pid{kChromePid};
  std::atomic<bool> answer_attach{true};
  std::atomic<bool> targets_error{false};
};

class ChromeTargets : public ::testing::Test {
 protected:
  ChromeTargets() {
    core::set_log_sink([this](core::LogStream stream, const std::string& line) {
      std::lock_guard lock(lines_mutex_);
      lines_.push_back((stream == core::LogStream::out ? "out " : "err ") + line);
    });
    char pattern[] = "/tmp/chrome-targets-XXXXXX";
    account_ = ::mkdtemp(pattern);
    chrome_.tabs = {{"T1", "visible:true"}};
    fake_.add_app(kChromePid, "Chromium", "chromium");
    fake_.add_app(kChromePid + 7, "Chromium", "chromium");
  }
  ~ChromeTargets() override {
    core::set_log_sink({});
    fs::remove_all(account_);
  }

  ui_tools::TargetServices services() {
    ui_tools::TargetServices s{runtime_, fake_.desktop(), slot_,
                               [this] {
                                 ++profile_reads_;
                                 return account_;
                               },
                               running_};
    s.attach_limit = attach_limit_;
    s.own_chrome = [this](const fs::path& profile) -> std::optional<ui_tools::OwnChrome> {
      looked_up_.push_back(profile);
      if (!own_pid_) return std::nullopt;
      return ui_tools::OwnChrome{connection_, *own_pid_};
    };
    return s;
  }

  bool reachable(std::int32_t pid, bool browser_mode = false) {
    auto s = services();
    return rt::block_on(runtime_, ui_tools::chrome_reachable(s, failed_, pid, browser_mode));
  }
  bool recorded(std::int32_t pid) {
    std::lock_guard lock(failed_.mutex);
    return failed_.pids.contains(pid);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }
  int sent(std::string_view method) {
    int n = 0;
    for (const auto& c : script_.commands())
      n += c.value("method", "") == method;
    return n;
  }

  test::FakeClock clock_;
  test::FakeDesktop fake_{clock_};
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<browser::BrowserSlot> slot_ = std::make_shared<browser::BrowserSlot>();
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  ui_tools::AttachFailures failed_;
  fs::path account_;
  int profile_reads_ = 0;
  // Generous where an attach must succeed on a loaded machine; short where it must run out.
  std::chrono::steady_clock::duration attach_limit_ = 10s;
  ScriptedChrome chrome_;
  test::DevToolsScript script_{[this](const Json& c) { return chrome_(c); }};
  // The agent's own Chrome on its owner's pipe while own_pid_ is set.
  test::PipePeer peer_{script_};
  std::shared_ptr<devtools::Connection> connection_ = devtools::Connection::start(
      runtime_.io_executor(), peer_.take_client_transport(runtime_.io_executor()));
  std::optional<std::int32_t> own_pid_ = kChromePid;
  std::vector<fs::path> looked_up_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

TEST_F(ChromeTargets, TheAgentsChromeIsAttachedOnceAndThenAskedInTheSlot) {
  EXPECT_TRUE(reachable(kChromePid));
  ASSERT_TRUE(slot_->client);
  ASSERT_NE(slot_->client->client(), nullptr);
  EXPECT_TRUE(slot_->client->is_own_chrome());
  EXPECT_TRUE(lines().empty()) << lines().front();
  // The agent's own Chrome is looked for on the account's profile.
  EXPECT_EQ(looked_up_, std::vector<fs::path>{account_ / "chrome-profile"});
  // Later calls find the client in the slot: no second session, and the process id is kept.
  EXPECT_TRUE(reachable(kChromePid));
  // Another Chromium is not the connected one; nothing else is tried for it and nothing recorded.
  EXPECT_FALSE(reachable(kChromePid + 7));
  EXPECT_FALSE(reachable(kChromePid + 7, true));
  EXPECT_FALSE(recorded(kChromePid + 7));
  EXPECT_EQ(sent("Target.attachToBrowserTarget"), 1);
  EXPECT_EQ(profile_reads_, 1);
  EXPECT_EQ(sent("SystemInfo.getProcessInfo"), 1);
}

TEST_F(ChromeTargets, EveryWayAnAttachFailsIsRecordedWithItsLine) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> lines;
    int attaches;  // sessions asked of the agent's Chrome
    std::chrono::milliseconds limit = 10s;
  } cases[] = {
      // Not running (or not ours): recorded at once, nothing asked, no line.
      {"the agent's Chrome is not running", [&] { own_pid_.reset(); }, {}, 0},
      // A Chrome-family process other than the agent's own Chrome: nothing asked.
      {"another process", [&] { own_pid_ = kChromePid + 1; }, {}, 0},
      // Bounded by the attach limit, not by a command's own 15 s.
      {"no answer to the attach",
       [&] { chrome_.answer_attach = false; },
       {"out [browser] Connect timed out"},
       1,
       1500ms},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    chrome_.answer_attach = true;
    own_pid_ = kChromePid;
    attach_limit_ = c.limit;
    failed_.pids.clear();
    {
      std::lock_guard lock(lines_mutex_);
      lines_.clear();
    }
    const int attaches_before = sent("Target.attachToBrowserTarget");
    c.arrange();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(reachable(kChromePid));
    EXPECT_LT(std::chrono::steady_clock::now() - began, c.limit + 5s);
    EXPECT_TRUE(recorded(kChromePid));
    EXPECT_FALSE(slot_->client);
    EXPECT_EQ(lines(), c.lines);
    const int attaches_after = sent("Target.attachToBrowserTarget");
    EXPECT_EQ(attaches_after - attaches_before, c.attaches);
    // Recorded: the profile is not read again for this process, nor a session asked for.
    const int reads = profile_reads_;
    EXPECT_FALSE(reachable(kChromePid));
    EXPECT_EQ(profile_reads_, reads);
    EXPECT_EQ(sent("Target.attachToBrowserTarget"), attaches_after);
  }
}

TEST_F(ChromeTargets, BrowserModeNeverAttaches) {
  EXPECT_FALSE(reachable(kChromePid, true));
  EXPECT_FALSE(recorded(kChromePid));
  EXPECT_EQ(profile_reads_, 0);
  EXPECT_EQ(sent("Target.attachToBrowserTarget"), 0);
  // Computer mode then attaches; a process already recorded is not tried at all.
  failed_.pids.insert(kChromePid + 7);
  EXPECT_FALSE(reachable(kChromePid + 7));
  EXPECT_EQ(profile_reads_, 0);
  EXPECT_TRUE(reachable(kChromePid));
}

// A client of the scripted Chrome over a pipe, as the run loop keeps one in the slot.
class TabChoice : public ChromeTargets {
 protected:
  void SetUp() override {
    chrome_.tabs = {{"T1", "hidden:false"}, {"T2", "visible:false"}, {"T3", "visible:true"}};
    browser::ClientOptions options;
    options.clock = &clock_;
    auto client =
        rt::block_on(runtime_, browser::BrowserClient::open_on(connection_, false, options));
    ASSERT_TRUE(client);
    client_ = client.get();
    slot_->client = browser::as_session(std::move(client));
  }
  void TearDown() override { slot_->client.reset(); }

  core::Result<std::string> choose(bool browser_mode) {
    return rt::block_on(runtime_, ui_tools::choose_tab(*client_, browser_mode));
  }
  std::string message(const core::Result<std::string>& r) {
    return r ? *r : "error: " + r.error().message();
  }
  browser::BrowserClient* client_ = nullptr;
};

TEST_F(TabChoice, ComputerModeTakesTheTabTheUserSees) {
  struct Case {
    std::vector<std::string> answers;  // of T1, T2, T3
    std::string chosen;
    std::set<std::string> minimised = {};
  } cases[] = {
      // A minimised window's tab still says it is visible (and focused, under focus emulation):
      // the agent's background window is not the tab on screen.
      {{"visible:true", "visible:false", "hidden:false"}, "T2", {"T1"}},
      {{"visible:true", "visible:true", "hidden:false"},
       "error: no visible Chrome tab",
       {"T1", "T2"}},
      {{"hidden:false", "visible:false", "visible:true"}, "T3"},
      {{"visible:false", "visible:true", "visible:true"}, "T2"},
      // Visible but not focused, when no tab is both.
      {{"hidden:false", "visible:false", ScriptedChrome::kFails}, "T2"},
      {{"prerender:false", "hidden:true", "visible:false"}, "T3"},
      // Hidden, failing or late: none is seen.
      {{"hidden:true", ScriptedChrome::kFails, ScriptedChrome::kLate},
       "error: no visible Chrome tab"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(chrome_.mutex);
      chrome_.tabs = {{"T1", c.answers[0]}, {"T2", c.answers[1]}, {"T3", c.answers[2]}};
      chrome_.minimised = c.minimised;
    }
    EXPECT_EQ(message(choose(false)), c.chosen) << c.answers[0] << " " << c.answers[1];
  }
  for (const auto& c : script_.commands()) {
    if (c.value("method", "") != "Runtime.evaluate") continue;
    EXPECT_EQ(c["params"]["expression"], "document.visibilityState + ':' + document.hasFocus()");
  }
}

// The choice is bounded as a whole: each tab's session is attached within its own probe, all at
// once. A browser that answers the attaches only once every tab has asked still answers, and a
// tab whose attach never comes back costs one probe's bound, not the call.
TEST_F(TabChoice, EveryTabIsAttachedAndAskedAtOnceWithinOneBound) {
  {
    std::lock_guard lock(chrome_.mutex);
    chrome_.tabs.clear();
    for (int i = 1; i <= 12; ++i)
      chrome_.tabs[fmt::format("N{:02}", i)] = "hidden:false";
    chrome_.tabs["N12"] = "visible:true";
    chrome_.hold_attaches = true;
    chrome_.silent_attaches = {"N03", "N07"};
  }
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(message(choose(false)), "N12");
  // One probe's bound is 500 ms; the rest is room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_EQ(sent("Target.attachToTarget"), 12);

  // The sessions attached on the way are kept; only the silent tabs are asked for one again.
  {
    std::lock_guard lock(chrome_.mutex);
    chrome_.hold_attaches = false;
    chrome_.silent_attaches.clear();
  }
  EXPECT_EQ(message(choose(false)), "N12");
  EXPECT_EQ(sent("Target.attachToTarget"), 14);
}

TEST_F(TabChoice, TheChosenTabIsNotSelectedAndAClosedSelectionIsCleared) {
  ASSERT_EQ(rt::block_on(runtime_, client_->select_page(0)), "Selected page 0");
  EXPECT_EQ(message(choose(false)), "T3");
  EXPECT_EQ(client_->selected_tab(), "T1");
  // Browser mode works in the selected tab, from the known tabs, without asking the browser.
  const int listed = sent("Target.getTargets");
  const int probes = sent("Runtime.evaluate");
  EXPECT_EQ(message(choose(true)), "T1");
  EXPECT_EQ(sent("Target.getTargets"), listed);
  EXPECT_EQ(sent("Runtime.evaluate"), probes);

  {
    std::lock_guard lock(chrome_.mutex);
    chrome_.tabs = {{"T2", "visible:true"}, {"T3", "visible:true"}};
  }
  EXPECT_EQ(message(choose(false)), "T2");
  EXPECT_EQ(client_->agent_tab(), std::nullopt);
  EXPECT_EQ(message(choose(true)), "error: " + std::string(kNoTab));

  chrome_.targets_error = true;
  EXPECT_EQ(message(choose(false)), "error: Browser is closing");
}

// The risk gate reads the labels of the snapshot of the target a call would act on: for the
// connected Chrome that is its tab's, decided as the call would, without connecting to anything.
TEST_F(TabChoice, ThePeekedTargetOfAChromeFamilyAppIsTheTabOfTheConnectedOne) {
  fake_.add_app(42, "Chart");
  auto peek = [&](std::optional<std::string> app, bool browser_mode) {
    auto s = services();
    return rt::block_on(runtime_,
                        ui_tools::peek_target_key(s, failed_, std::move(app), browser_mode));
  };
  using Key = std::optional<std::string>;
  struct Case {
    const char* what;
    std::optional<std::string> app;
    bool browser_mode;
    Key key;
  } connected[] = {
      {"the front app is the connected Chrome", std::nullopt, false, "browser"},
      {"the connected Chrome by pid", "50", false, "browser"},
      {"the connected Chrome by name", "chromium", false, "browser"},
      {"the connected Chrome in browser mode", "50", true, "browser"},
      {"another Chromium", "57", false, "app:57"},
      {"a native app", "chart", false, "app:42"},
      {"browser mode without an app", std::nullopt, true, "browser"},
  };
  fake_.front = kChromePid;
  for (const auto& c : connected) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(peek(c.app, c.browser_mode), c.key);
  }
  // Without a connection only an attach could tell, and none is made for the labels.
  slot_->client.reset();
  const auto attaches_before = sent("Target.attachToBrowserTarget");
  EXPECT_EQ(peek("50", false), Key{});
  EXPECT_EQ(peek("50", true), Key{"app:50"});
  failed_.pids.insert(kChromePid);
  EXPECT_EQ(peek("50", false), Key{"app:50"});
  EXPECT_EQ(profile_reads_, 0);
  EXPECT_EQ(sent("Target.attachToBrowserTarget"), attaches_before);
}

// The whole decision through the element tools, on the fake desktop.
TEST_F(TabChoice, TheElementToolsServeTheConnectedChromeThroughItsTab) {
  test::FakeInput input;
  ui_tools::UiTools tools(services(), input);
  auto call = [&](const char* input_text, api::AgentMode mode) {
    return rt::block_on(runtime_,
                        tools.call("ui_snapshot", core::parse_json(input_text).value(), mode))
        .text;
  };
  {
    std::lock_guard lock(chrome_.mutex);
    chrome_.tabs = {{"T1", "hidden:true"}, {"T2", "hidden:false"}};
  }
  fake_.front = kChromePid;
  // The front Chromium is the connected one: its tab is what the call needs, and none is seen.
  EXPECT_EQ(call("{}", api::AgentMode::Computer), "Error: no visible Chrome tab");
  EXPECT_EQ(call(R"({"app":"50"})", api::AgentMode::Computer), "Error: no visible Chrome tab");
  // Another Chromium process is read through accessibility, without an attach.
  EXPECT_TRUE(call(R"({"app":"57"})", api::AgentMode::Computer).starts_with("App: Chromium"));
  EXPECT_EQ(profile_reads_, 0);
  // Browser mode without an app: the selected tab, and there is none.
  EXPECT_EQ(call("{}", api::AgentMode::Browser), "Error: " + std::string(kNoTab));
  slot_->client.reset();
  EXPECT_EQ(call("{}", api::AgentMode::Browser), "Error: Chrome is not connected");
}

}  // namespace
