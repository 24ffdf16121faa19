/*
 * Drives a BrowserClient against a scripted DevTools peer instead of a real browser. A command of
 * the client travels through the PipePeer to the DevToolsScript, which records it and lets
 * ScriptedBrowser work out the answer from its list of tabs. Tests then compare both the client's
 * results and the recorded commands. The client's clock is a fake one, so the waits between polls
 * can be checked exactly. Tests change the tab list under the browser's mutex, because answers
 * read the same list.
 */
#include "browser/browser_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/log.h"
#include "rt/runtime.h"
#include "support/devtools_peer.h"
#include "support/fake_clock.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::Json;

// A browser with one tab "T1" (more can be added, each with its opener) whose text appears
// after a few evaluations, and a process list that fails on the first request. A created tab
// takes the next of `created_ids`.
class ScriptedBrowser {
 public:
  // Answers one command, holding the lock throughout so that a test's change to the tabs falls
  // between two answers. Methods without a branch of their own get the plain reply at the end.
  test::PeerAnswer operator()(const Json& command) {
    std::lock_guard lock(mutex);
    const std::string method = command.value("method", "");
    if (method == "Target.attachToBrowserTarget")
      return {{test::reply_to(command, {{"sessionId", "B"}})}};
    if (method == "Target.getTargets") {
      Json infos = Json::array();
      for (const auto& [id, opener] : tabs) {
        Json info = {{"targetId", id}, {"type", "page"}, {"url", "http://x/" + id}};
        // The field is left out for a tab without an opener, not sent as an empty string.
        if (!opener.empty()) info["openerId"] = opener;
        infos.push_back(std::move(info));
      }
      // The worker is part of each list so that the client has a target to filter out that is not
      // a page.
      infos.push_back({{"targetId", "W1"}, {"type", "service_worker"}, {"url", "http://x/sw.js"}});
      return {{test::reply_to(command, {{"targetInfos", infos}})}};
    }
    // The new tab is listed without an opener, so the list alone does not tell the client that it
    // made this tab. With no ids queued, the command gets the plain reply.
    if (method == "Target.createTarget" && !created_ids.empty()) {
      const std::string id = created_ids.front();
      created_ids.erase(created_ids.begin());
      tabs.emplace_back(id, "");
      return {{test::reply_to(command, {{"targetId", id}})}};
    }
    // There is no return here: once the tab is dropped, control runs on to the plain reply. An
    // unknown id removes nothing and is answered the same way.
    if (method == "Target.closeTarget") {
      const std::string id = command["params"].value("targetId", "");
      std::erase_if(tabs, [&](const auto& tab) { return tab.first == id; });
    }
    // The session id is built from the target, T1 giving S-T1, so a recorded command shows which
    // tab it was sent to.
    if (method == "Target.attachToTarget") {
      return {{test::reply_to(command,
                              {{"sessionId", "S-" + command["params"].value("targetId", "")}})}};
    }
    if (method == "Runtime.evaluate") {
      // The count goes up before the comparison: with found_after at 3, two evaluations answer
      // false and the third true. The large default keeps the text absent in tests that do not set
      // it.
      const bool found = ++evaluations >= found_after;
      return {{test::reply_to(command, {{"result", {{"type", "boolean"}, {"value", found}}}})}};
    }
    if (method == "SystemInfo.getProcessInfo") {
      if (++process_requests == 1) return {{test::error_to(command, -32000, "not yet")}};
      // The renderer comes first on purpose of the check: a client that took the first entry
      // instead of the one of type browser would report 20, not 4242.
      Json list = Json::array();
      list.push_back({{"type", "renderer"}, {"id", 20}});
      list.push_back({{"type", "browser"}, {"id", 4242}});
      return {{test::reply_to(command, {{"processInfo", list}})}};
    }
    return {{test::reply_to(command)}};
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> tabs = {{"T1", ""}};  // id, opener id
  std::vector<std::string> created_ids;
  std::atomic<int> evaluations{0};
  int found_after = 1000000;
  std::atomic<int> process_requests{0};
};

class BrowserClientTest : public ::testing::Test {
 protected:
  BrowserClientTest() : script_([this](const Json& c) { return browser_(c); }), peer_(script_) {
    core::set_log_sink(
        [this](core::LogStream, const std::string& line) { lines_.push_back(line); });
    auto connection = devtools::Connection::start(
        runtime_.io_executor(), peer_.take_client_transport(runtime_.io_executor()));
    browser::ClientOptions options;
    options.clock = &clock_;
    // Gtest's fatal assertions return from the function, which a constructor does not allow, so
    // the tests check client_ themselves before using it.
    client_ = rt::block_on(runtime_, browser::BrowserClient::open_on(connection, false, options));
  }
  // The sink captures this and writes to lines_, which as the last member is destroyed first, so
  // the sink has to be removed before the members go.
  ~BrowserClientTest() override { core::set_log_sink({}); }

  // Blocks the test thread until the task has finished, so a test can run client calls strictly
  // one after the other.
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt::block_on(runtime_, std::move(task));
  }
  std::vector<Json> sent(const std::string& method) {
    std::vector<Json> out;
    for (const auto& c : script_.commands()) {
      if (c.value("method", "") == method) out.push_back(c);
    }
    return out;
  }

  // The order of the members matters: they are destroyed in reverse, so the client goes before the
  // peer, the script, the runtime, the clock and the scripted browser that its work relies on.
  ScriptedBrowser browser_;
  test::FakeClock clock_;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 1}};
  test::DevToolsScript script_;
  test::PipePeer peer_;
  std::unique_ptr<browser::BrowserClient> client_;
  std::vector<std::string> lines_;
};

TEST_F(BrowserClientTest, OnlyPageTargetsAreTabsAndNoTabSelectedHasItsText) {
  ASSERT_TRUE(client_);
  ASSERT_EQ(client_->pages().size(), 1u);
  EXPECT_EQ(client_->pages()[0].target_id, "T1");
  const std::string no_tab = "No tab selected. List tabs and switch to one, or open a new tab.";
  // Opening the client selects nothing. T1 is listed, yet calls that act on a tab fail until
  // select_page has run.
  EXPECT_EQ(run(client_->wait_for("x", 1000ms)).error(), no_tab);
  EXPECT_EQ(run(client_->handle_dialog(true, std::nullopt)).error(), no_tab);
  // Every command of the client went through its own browser session.
  for (const auto& c : script_.commands()) {
    // This command is what creates the session, so it cannot carry the session's id itself.
    if (c.value("method", "") == "Target.attachToBrowserTarget") continue;
    EXPECT_TRUE(c.contains("sessionId")) << c.dump();
  }
}

TEST_F(BrowserClientTest, WaitForEscapesTheTextAndPollsOnTheClock) {
  ASSERT_TRUE(client_);
  ASSERT_EQ(run(client_->select_page(0)), "Selected page 0");
  browser_.found_after = 3;
  EXPECT_EQ(run(client_->wait_for(R"(say "hi" \o/)", 5000ms)),
            R"(Element with text "say "hi" \o/" found)");
  const auto evaluations = sent("Runtime.evaluate");
  ASSERT_EQ(evaluations.size(), 3u);
  // The text goes into the script as a string literal: each quote gains a backslash and the single
  // backslash is doubled. Unescaped, the first quote would end the literal early. The message to
  // the caller keeps the text as given.
  EXPECT_EQ(evaluations[0]["params"]["expression"],
            R"(document.body && document.body.innerText.includes("say \"hi\" \\o/"))");
  EXPECT_EQ(evaluations[0]["sessionId"], "S-T1");
  // Three evaluations have two waits between them; no wait follows the one that finds the text.
  EXPECT_EQ(clock_.sleeps(), (std::vector<core::Clock::Duration>(2, 100ms)));
}

TEST_F(BrowserClientTest, WaitForGivesUpAfterTheLimitAndAtOnceForZero) {
  ASSERT_TRUE(client_);
  ASSERT_TRUE(run(client_->select_page(0)));
  // Zero is a case of its own: it fails without one evaluation, although with 1000 ms an attempt
  // at exactly the limit is still made.
  EXPECT_EQ(run(client_->wait_for("never", 0ms)).error(), "timeout waiting for text: never");
  EXPECT_TRUE(sent("Runtime.evaluate").empty());
  EXPECT_EQ(run(client_->wait_for("never", 1000ms)).error(), "timeout waiting for text: never");
  // Tested before each attempt: at 0, 100, ..., 1000 ms, then 1100 ms is past the limit.
  EXPECT_EQ(sent("Runtime.evaluate").size(), 11u);
}

TEST_F(BrowserClientTest, BrowserPidIsAskedAgainAfterAFailureAndCachedAfterASuccess) {
  ASSERT_TRUE(client_);
  EXPECT_EQ(run(client_->browser_pid()), std::nullopt);
  EXPECT_EQ(run(client_->browser_pid()), 4242);
  EXPECT_EQ(run(client_->browser_pid()), 4242);
  // The first call used up the failing request, the second got the pid, and the third was answered
  // from the cache, which leaves two requests.
  EXPECT_EQ(browser_.process_requests.load(), 2);
}

TEST_F(BrowserClientTest, TabIndexesOutOfRangeAndTheLastTabHaveTheirTexts) {
  ASSERT_TRUE(client_);
  // The upper end of the range in the text is excluded: with one tab it reads 0..1 and 0 is the
  // one valid index.
  EXPECT_EQ(run(client_->select_page(5)).error(), "page index 5 out of range (0..1)");
  EXPECT_EQ(run(client_->close_page(0)).error(), "cannot close the last open page");
  EXPECT_EQ(run(client_->end_task()), 0u);  // no task began
  EXPECT_TRUE(sent("Target.closeTarget").empty());
}

// The task's end closes the tabs whose chain of openers leads to a tab we made (our window, the
// task's own window) before it reaches a tab that was open already: not the user's tab that the
// task only selected, nor what the user opened from it, nor a tab of no opener.
TEST_F(BrowserClientTest, EndTaskClosesOnlyTabsWhoseOpenersLeadToOneOfOurs) {
  ASSERT_TRUE(client_);
  auto add_tabs = [&](std::vector<std::pair<std::string, std::string>> added) {
    std::lock_guard lock(browser_.mutex);
    browser_.tabs.insert(browser_.tabs.end(), added.begin(), added.end());
  };
  // Ids are handed out in this order: W becomes our own window and A the window opened during the
  // task.
  browser_.created_ids = {"W", "A"};
  ASSERT_TRUE(run(client_->open_agent_window("about:blank")));
  client_->set_window_target(std::string("W"));
  add_tabs({{"U", "T1"}});  // the user's, opened from their tab before the task
  // T1, W and U are open when the task begins, and all three must still be open after it.
  run(client_->begin_task());

  ASSERT_EQ(run(client_->select_page(0)), "Selected page 0");  // T1, the user's
  ASSERT_TRUE(run(client_->open_agent_window("http://x/A")));
  // A1 leads to A, and W2 through W1 to W, so both are ours. U1 leads to U, and T3 through T2 to
  // T1, where the walk meets a tab that was open before. N has no opener and Z1 names one that is
  // not in the list, so nothing ties them to us.
  add_tabs({{"A1", "A"},
            {"W1", "W"},
            {"W2", "W1"},
            {"U1", "U"},
            {"T2", "T1"},
            {"T3", "T2"},
            {"N", ""},
            {"Z1", "Z"}});
  // This refresh shows the client W1 and its opener while W1 is still open. Without it the chain
  // from W2 would break at W1 once that tab is gone.
  ASSERT_TRUE(run(client_->refresh_pages()));
  {
    // W1 closes during the task; what it opened is still ours.
    std::lock_guard lock(browser_.mutex);
    std::erase_if(browser_.tabs, [](const auto& tab) { return tab.first == "W1"; });
  }

  auto closed = run(client_->end_task());
  ASSERT_TRUE(closed) << closed.error();
  std::vector<std::string> targets;
  for (const auto& c : sent("Target.closeTarget"))
    targets.push_back(c["params"].value("targetId", ""));
  // W1 is not among them, as it had already closed, so the count returned is 3 as well.
  EXPECT_EQ(targets, (std::vector<std::string>{"A", "A1", "W2"}));
  EXPECT_EQ(*closed, 3u);
  EXPECT_EQ(client_->agent_tab(), "W");  // the task's window closed: back to ours
  std::vector<std::string> left;
  for (const auto& page : client_->pages())
    left.push_back(page.target_id);
  EXPECT_EQ(left, (std::vector<std::string>{"T1", "W", "U", "U1", "T2", "T3", "N", "Z1"}));
}

}  // namespace
