/*
 * Checks how a decider turns a yes-or-no style question into an HTTP request and the reply into a
 * decision, using a real backend object pointed at a local server. Each test scripts a reply, runs
 * a decider call to its end on the fixture's runtime, then compares the returned value, the
 * recorded request and the captured log lines. The server handler and the test share the script
 * and the records under one mutex. A script must be set before the call it is meant for and stays
 * in force until the next one replaces it.
 */
#include "decide/decider.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/log.h"
#include "core/text.h"
#include "net/loopback.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using decide::Decision;

// A backend on 127.0.0.1 that answers every request with one scripted reply after a delay and
// records what it received.
class DeciderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = *net::LoopbackHttpServer::start(
        runtime_,
        [this](net::ServerRequest request) -> boost::asio::awaitable<net::ServerResponse> {
          std::chrono::milliseconds delay;
          net::ServerResponse reply;
          {
            // Copies the script while locked and lets go before the delay. Holding the mutex
            // across the co_await would block the test's own accessors for the whole delay and
            // could resume on another runtime thread than the one that locked it.
            std::lock_guard lock(mutex_);
            received_.push_back(request);
            delay = delay_;
            reply = reply_;
          }
          if (delay > 0ms) co_await rt::sleep_real(delay);
          co_return reply;
        });
    backend_ = std::make_shared<backend::Backend>(
        "http://127.0.0.1:" + std::to_string(server_->port()), home_.root() / "session");
    // The token is what lets requests go out at all: once it is cleared, a decider sends nothing.
    ASSERT_TRUE(backend_->store_token("tok"));
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  // The sink captures this fixture, so it is replaced before the members it writes to are
  // destroyed.
  void TearDown() override { core::set_log_sink({}); }

  // The delay falls back to zero on each call that omits it, so a slow script does not leak into
  // the next one.
  void reply(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    std::lock_guard lock(mutex_);
    reply_ = {status, {{"content-type", "application/json"}}, std::move(body)};
    delay_ = delay;
  }
  // Returns a copy, so a test can inspect it without holding the mutex the handler needs.
  std::vector<net::ServerRequest> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Blocks the test thread until the operation has finished, which is why tests can read the
  // records straight afterwards.
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return rt::block_on(runtime_, std::move(op));
  }

  test::TempHome home_;
  // Declared before the server, so the server is destroyed while the runtime it runs on still
  // exists.
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 1}};
  std::unique_ptr<net::LoopbackHttpServer> server_;
  std::shared_ptr<backend::Backend> backend_;
  std::mutex mutex_;
  net::ServerResponse reply_;
  std::chrono::milliseconds delay_{0};
  std::vector<net::ServerRequest> received_;
  std::vector<std::string> lines_;
};

// Elapsed milliseconds vary; the rest of the result line does not.
std::string without_elapsed(const std::string& line) {
  // For example, "[decide] 12ms -> unavailable" becomes "[decide] …ms -> unavailable". Lines
  // without the marker, such as the HTTP status ones, pass unchanged.
  auto arrow = line.find("ms -> ");
  return arrow == std::string::npos ? line : "[decide] …" + line.substr(arrow);
}

TEST_F(DeciderTest, AskPostsSortedBodyWithBearerTokenAndReadsTheDecision) {
  reply(200, R"({"choice":"execute","confidence":0.93,"why":"routine"})");
  auto decision = run(
      decide::Decider(backend_).ask("Q?", {"b", "a"}, std::string("ctx"), std::string("/9j/"), 5s));
  EXPECT_EQ(decision, (Decision{"execute", 0.93}));
  auto sent = received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/computer/decide");
  EXPECT_EQ(sent[0].headers.get("authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].headers.get("content-type"), "application/json");
  // The object's keys are sorted, but the options keep the caller's order, "b" before "a". The
  // reply's extra "why" member is ignored.
  EXPECT_EQ(sent[0].body,
            R"({"context":"ctx","options":["b","a"],"question":"Q?","screenshot":"/9j/"})");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(without_elapsed(lines()[0]), "[decide] …ms -> execute (0.93)");
}

TEST_F(DeciderTest, FailuresGiveNoDecisionWithTheirLines) {
  struct Case {
    int status;
    const char* body;
    std::vector<std::string> lines;
  };
  // An HTTP error logs its status before the result line. A 200 whose body lacks the confidence,
  // has a choice that is not a string, or is not JSON logs the result line alone.
  const Case cases[] = {
      {500, "oops", {"[decide] HTTP 500 Internal Server Error", "[decide] …ms -> unavailable"}},
      {401, "{}", {"[decide] HTTP 401 Unauthorized", "[decide] …ms -> unavailable"}},
      {200, R"({"choice":"ready"})", {"[decide] …ms -> unavailable"}},
      {200, R"({"choice":1,"confidence":0.5})", {"[decide] …ms -> unavailable"}},
      {200, "not json", {"[decide] …ms -> unavailable"}},
  };
  for (const auto& c : cases) {
    lines_.clear();
    reply(c.status, c.body);
    EXPECT_EQ(run(decide::Decider(backend_).ask("Q?", {"a"}, std::nullopt, std::nullopt, 5s)),
              std::nullopt)
        << c.body;
    std::vector<std::string> got;
    for (const auto& line : lines())
      got.push_back(without_elapsed(line));
    EXPECT_EQ(got, c.lines) << c.body;
  }
  EXPECT_TRUE(backend_->is_signed_in()) << "a 401 here does not sign the user out";
}

TEST_F(DeciderTest, NotSignedInSendsNothing) {
  backend_->clear_token();
  decide::Decider decider(backend_);
  tool_policy::Classified call{tool_policy::ToolMeta::read(tool_policy::Scope::os), "Read it"};
  EXPECT_EQ(run(decider.judge("ui_snapshot", call)), std::nullopt);
  // With no decision to go on, readiness answers false, meaning not loading, so a caller carries
  // on instead of waiting.
  EXPECT_FALSE(run(decider.readiness("click", "AAAA")));
  EXPECT_TRUE(received().empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(DeciderTest, ReadinessIsLoadingOnlyAtConfidenceSixTenths) {
  struct Case {
    const char* body;
    bool loading;
  };
  // The threshold is inclusive, 0.6 counts and 0.59 does not, and the choice is matched with its
  // exact case.
  const Case cases[] = {
      {R"({"choice":"loading","confidence":0.6})", true},
      {R"({"choice":"loading","confidence":0.59})", false},
      {R"({"choice":"ready","confidence":1.0})", false},
      {R"({"choice":"Loading","confidence":0.9})", false},
  };
  for (const auto& c : cases) {
    reply(200, c.body);
    EXPECT_EQ(run(decide::Decider(backend_).readiness("click \"Save\"", "AAAA")), c.loading)
        << c.body;
  }
  auto body = core::parse_json(received().back().body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["question"],
            "Is the app or web page in the screenshot still loading, or is it ready to use?");
  EXPECT_EQ((*body)["options"], core::Json::parse(R"(["loading","ready"])"));
  EXPECT_EQ((*body)["screenshot"], "AAAA");
  // The action's own quotes go into the sentence as they are, which gives the doubled quote after
  // Save.
  EXPECT_EQ(
      (*body)["context"],
      "A computer agent on a Linux computer just performed the action \"click \"Save\"\". Answer "
      "\"loading\" if the main content is still loading: a spinner or progress bar, a blank "
      "or partially drawn page, or an app window that is still opening. Answer \"ready\" if "
      "the content looks fully drawn and usable.");
}

TEST_F(DeciderTest, JudgeSendsTheCallsLabelsAndActionCutTo1000Characters) {
  reply(200, R"({"choice":"execute","confidence":0.7})");
  // Builds 1500 characters, half of them two bytes long in UTF-8, to tell a cut by characters from
  // one by bytes: 1000 characters take 1500 bytes here, while 1000 bytes would hold only 667
  // characters.
  std::string summary;
  for (int i = 0; i < 1500; ++i)
    summary += (i % 2 ? "é" : "x");
  tool_policy::Classified call{
      tool_policy::ToolMeta::make({tool_policy::Sensitivity::phi}, false, false,
                                  tool_policy::Scope::browser, tool_policy::Risk::communicate),
      summary};
  EXPECT_EQ(run(decide::Decider(backend_).judge("ui_act", call)), (Decision{"execute", 0.7}));
  auto body = core::parse_json(received().back().body);
  ASSERT_TRUE(body);
  // An absent screenshot is left out of the body entirely, not sent as null.
  EXPECT_EQ(received().back().body.find("\"screenshot\""), std::string::npos);
  EXPECT_EQ((*body)["question"],
            "Should the agent run this action now, or ask the user to approve it first?");
  EXPECT_EQ((*body)["options"], core::Json::parse(R"(["execute","ask_user"])"));
  EXPECT_EQ((*body)["context"],
            "A computer agent acting for a clinician at a medical practice wants to run a tool "
            "call.\nTool: ui_act\nAction: " +
                std::string(core::take_scalars(summary, 1000)) +
                "\nLabels (hints from the app, not rules; judge the action itself): "
                R"({"reversible":false,"risk":"communicate","scope":"browser","sensitive":["phi"]})"
                "\nAnswer \"ask_user\" if the action sends or submits something to another person "
                "or system, deletes or overwrites data, touches billing, runs an arbitrary "
                "command, changes patient records in a way that is hard to undo, or you are "
                "unsure. Answer \"execute\" only if it is clearly routine, low-impact and easy to "
                "undo.");
}

TEST_F(DeciderTest, TimeOutsCoverTheWholeExchange) {
  // Shortened limits stand in for 3 s and 5 s: a backend slower than the readiness limit but
  // faster than the judge's gives "ready" and still answers the judge.
  decide::Decider decider(backend_, core::real_clock(), {.readiness = 100ms, .judge = 2s});
  // The 400 ms delay lies between the two limits. The scripted answer is a confident "loading", so
  // a false result can only come from the time-out.
  reply(200, R"({"choice":"loading","confidence":0.9})", 400ms);
  EXPECT_FALSE(run(decider.readiness("open", "AAAA")));
  EXPECT_EQ(without_elapsed(lines().back()), "[decide] …ms -> unavailable");
  tool_policy::Classified call{tool_policy::ToolMeta::read(tool_policy::Scope::os), "Read"};
  // The script is still the readiness one, so the judge returns "loading": the choice comes back
  // as received, without being matched against the options it offered.
  EXPECT_EQ(run(decider.judge("ui_snapshot", call)), (Decision{"loading", 0.9}));
}

}  // namespace
