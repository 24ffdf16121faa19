/*
 * Runs MarrowlightTools against an in-memory endpoint and checks what it sends, returns, logs and
 * sleeps. A test queues outcomes on a ScriptedEndpoint, drives the coroutines to their end with
 * run(), and then reads back the recorded requests. The order of queuing matters: load() takes the
 * first outcome and request id 1, so the first tool call after it is sent()[1] with id 2. Log
 * lines are collected through a sink that the fixture installs before each test and removes after
 * it.
 */
#include "marrowlight/marrowlight_tools.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "core/log.h"
#include "rt/runtime.h"
#include "support/fake_clock.h"

namespace marrowlight {
namespace {

using namespace std::chrono_literals;

// Only for well-formed literals: the parse result is dereferenced without looking at an error.
core::Json json(std::string_view text) {
  return *core::parse_json(text);
}

struct Sent {
  core::Json body;
  std::chrono::steady_clock::duration timeout;
  RpcHeaders headers;
};

// Scripted workspace endpoint: answers each attempt with the next scripted outcome; a reply
// object without "id" gets the request's id, as a well-behaved server would.
class ScriptedEndpoint {
 public:
  void reply(std::string_view text) { script_.push_back(json(text)); }
  void fail(std::string text, RetryClass retry) {
    script_.push_back(std::unexpected(RpcFailure{std::move(text), retry}));
  }

  // The returned callable captures `this`, so the endpoint must outlive every tool set built from
  // it.
  RpcPost post() {
    return
        [this](
            const core::Json& body, std::chrono::steady_clock::duration timeout,
            const RpcHeaders& headers) -> asio::awaitable<std::expected<core::Json, RpcFailure>> {
          // What an attempt gets once the script is used up. Its class is `never`, so a surplus
          // request fails at once instead of setting off further retries.
          std::expected<core::Json, RpcFailure> next =
              std::unexpected(RpcFailure{"script ran out", RetryClass::never});
          {
            // The request is recorded before an outcome is picked, so failed attempts count in
            // sent() too. The block ends the lock before the coroutine returns.
            std::lock_guard lock(mutex_);
            sent_.push_back({body, timeout, headers});
            if (!script_.empty()) {
              next = std::move(script_.front());
              script_.pop_front();
            }
          }
          // An id already in the scripted reply is left alone, which lets a test send a mismatched
          // one. Failures and replies that are not objects pass through unchanged.
          if (next && next->is_object() && !next->contains("id")) (*next)["id"] = body["id"];
          co_return next;
        };
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::expected<core::Json, RpcFailure>> script_;
  std::vector<Sent> sent_;
};

class MarrowlightToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures the fixture, so TearDown must replace it before the fixture is destroyed.
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(log_mutex_);
      logs_.push_back(line);
    });
  }
  void TearDown() override { core::set_log_sink({}); }

  // The predicate marks get_task as the one read-only tool, which decides whether an `if_safe`
  // failure of a call is retried.
  MarrowlightTools make(std::optional<std::string> time_zone = "Europe/Berlin") {
    return MarrowlightTools(
        endpoint_.post(), [](std::string_view name) { return name == "get_task"; }, clock_,
        std::move(time_zone));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return rt::block_on(runtime_, std::move(task));
  }

  // A tool set that has listed get_task, create_task and undo_computer_write.
  MarrowlightTools loaded(std::optional<std::string> thread = "conv-1") {
    // upload_file is listed as well, so a call to it gets past the catalogue check and reaches the
    // reading of the local file.
    endpoint_.reply(
        R"({"result":{"tools":[{"name":"get_task"},{"name":"create_task"},{"name":"undo_computer_write"},{"name":"upload_file"}]}})");
    auto tools = make();
    run(tools.load());
    // for_thread() is called on an rvalue: the unbound set is given up and the bound one returned.
    // Passing std::nullopt keeps the set without a thread.
    if (thread) return std::move(tools).for_thread(*thread);
    return tools;
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(log_mutex_);
    return logs_;
  }

  rt::Runtime runtime_;
  test::FakeClock clock_;
  ScriptedEndpoint endpoint_;
  std::mutex log_mutex_;
  std::vector<std::string> logs_;
};

TEST_F(MarrowlightToolsTest, LoadListsTheToolsWithoutAThread) {
  // The two entries use the two accepted shapes, an object and a positional array. The extra
  // members `nextCursor` and `extra` do not disturb the reading.
  endpoint_.reply(
      R"({"jsonrpc":"2.0","result":{"tools":[{"name":"get_task","description":"Read"},["create_task"]],"nextCursor":null},"extra":1})");
  auto tools = make();
  run(tools.load());
  ASSERT_EQ(tools.tools().size(), 2u);
  EXPECT_EQ(tools.model_tools()[1]["name"], "marrowlight_create_task");
  auto sent = endpoint_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(core::to_json_text(sent[0].body),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(sent[0].timeout, 15s);
  EXPECT_EQ(sent[0].headers.time_zone, "Europe/Berlin");
  EXPECT_EQ(sent[0].headers.thread_id, std::nullopt);
  EXPECT_EQ(logs(), std::vector<std::string>{"[marrowlight] loaded 2 tools"});
}

TEST_F(MarrowlightToolsTest, LoadFailuresLeaveTheCatalogueEmpty) {
  // One entry without a name discards the whole list, including the valid get_task. This is logged
  // as zero tools loaded, while an error reply below is logged as unavailable; in both cases
  // load() simply returns.
  endpoint_.reply(R"({"result":{"tools":[{"name":"get_task"},{"description":"no name"}]}})");
  auto unreadable = make();
  run(unreadable.load());
  EXPECT_TRUE(unreadable.tools().empty());

  endpoint_.reply(R"({"error":{"code":-32601,"message":"Method not found"}})");
  auto refused = make();
  run(refused.load());
  EXPECT_TRUE(refused.tools().empty());

  EXPECT_EQ(logs(),
            (std::vector<std::string>{"[marrowlight] loaded 0 tools",
                                      "[marrowlight] tools unavailable: Method not found"}));
}

TEST_F(MarrowlightToolsTest, CallsCarryTheThreadAndTheResultText) {
  auto tools = loaded();
  endpoint_.reply(R"({"result":{"content":[{"type":"text","text":"Task 7"}]}})");
  EXPECT_EQ(run(tools.call("marrowlight_get_task", json(R"({"id":7})"))), "Task 7");
  // An empty content list without an error flag still counts as success and yields the fixed text
  // "Done.".
  endpoint_.reply(R"({"result":{"content":[]}})");
  EXPECT_EQ(
      run(tools.call("marrowlight_undo_computer_write", json(R"({"threadId":"x","writeId":"w"})"))),
      "Done.");

  auto sent = endpoint_.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(
      core::to_json_text(sent[1].body),
      R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"id":7},"name":"get_task"}})");
  EXPECT_EQ(sent[1].timeout, 180s);
  EXPECT_EQ(sent[1].headers.thread_id, "conv-1");
  // The model's threadId "x" has been overwritten with the bound thread. The get_task call above
  // went out without any threadId, so the argument is not added to every tool.
  EXPECT_EQ(sent[2].body["params"]["arguments"], json(R"({"threadId":"conv-1","writeId":"w"})"));
}

TEST_F(MarrowlightToolsTest, UnknownNamesAreRefusedBeforeSending) {
  auto tools = loaded();
  // The prefix must match exactly, case included, and be followed by a name.
  // "marrowlight_send_fax" passes that check but is not in the catalogue, so its message differs
  // and shows the name without the prefix.
  EXPECT_EQ(run(tools.call("marrowlight_", core::Json::object())).error(),
            "Unknown tool 'marrowlight_'.");
  EXPECT_EQ(run(tools.call("get_task", core::Json::object())).error(), "Unknown tool 'get_task'.");
  EXPECT_EQ(run(tools.call("Marrowlight_get_task", core::Json::object())).error(),
            "Unknown tool 'Marrowlight_get_task'.");
  EXPECT_EQ(run(tools.call("marrowlight_send_fax", core::Json::object())).error(),
            "Unknown Marrowlight tool 'send_fax'.");
  EXPECT_EQ(run(tools.call("marrowlight_upload_file", json(R"({"localPath":"/no/such/file.pdf"})")))
                .error(),
            "Cannot read /no/such/file.pdf: No such file or directory");
  EXPECT_EQ(endpoint_.sent().size(), 1u);  // the listing only
}

TEST_F(MarrowlightToolsTest, RetriesFollowTheFailureClassAndTheReadOnlyTest) {
  struct Case {
    const char* tool;
    RetryClass retry;
    std::size_t attempts;
  };
  // `always` retries both tools, `if_safe` only the one the predicate accepts, and `never`
  // neither. Attempts include the first, so 3 means two retries.
  const Case cases[] = {
      {"marrowlight_create_task", RetryClass::always, 3},
      {"marrowlight_get_task", RetryClass::always, 3},
      {"marrowlight_create_task", RetryClass::if_safe, 1},
      {"marrowlight_get_task", RetryClass::if_safe, 3},
      {"marrowlight_get_task", RetryClass::never, 1},
  };
  for (const auto& c : cases) {
    // A fresh endpoint and clock for each case, so that ids, request counts and recorded sleeps
    // start from nothing.
    ScriptedEndpoint endpoint;
    endpoint.reply(R"({"result":{"tools":[{"name":"get_task"},{"name":"create_task"}]}})");
    // Three failures cover the largest number of attempts. A fourth attempt would get "script ran
    // out" and break the comparison of the error text.
    for (int i = 0; i < 3; ++i)
      endpoint.fail("Could not reach Marrowlight: refused", c.retry);
    test::FakeClock clock;
    MarrowlightTools tools(
        endpoint.post(), [](std::string_view n) { return n == "get_task"; }, clock, std::nullopt);
    run(tools.load());
    auto result = run(tools.call(c.tool, core::Json::object()));
    EXPECT_EQ(result.error(), "Could not reach Marrowlight: refused") << c.tool;
    auto sent = endpoint.sent();
    // The listing adds one request: three attempts make four entries, one attempt makes two.
    ASSERT_EQ(sent.size(), 1 + c.attempts) << c.tool << " " << static_cast<int>(c.retry);
    // A retry is sent under a new id, not the old one: three attempts carry ids 2, 3 and 4.
    for (std::size_t i = 1; i < sent.size(); ++i)
      EXPECT_EQ(sent[i].body["id"], i + 1);
    // Waits lie between attempts only, so there is none after the last failure and none at all for
    // a single attempt.
    std::vector<core::Clock::Duration> waits;
    if (c.attempts == 3) waits = {600ms, 1800ms};
    EXPECT_EQ(clock.sleeps(), waits) << c.tool;
  }
}

TEST_F(MarrowlightToolsTest, ListingIsRetriedAndAnnounced) {
  // An `if_safe` failure is enough for a retry here, since listing changes nothing. The empty list
  // that follows is a successful load.
  endpoint_.fail("Marrowlight request failed (HTTP 503 Service Unavailable).", RetryClass::if_safe);
  endpoint_.reply(R"({"result":{"tools":[]}})");
  auto tools = make();
  run(tools.load());
  EXPECT_EQ(endpoint_.sent().size(), 2u);
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "[marrowlight] tools/list failed (Marrowlight request failed (HTTP 503 "
                        "Service Unavailable).), retrying",
                        "[marrowlight] loaded 0 tools"}));
}

TEST_F(MarrowlightToolsTest, RepliesThatDoNotAnswerTheRequestFail) {
  auto tools = loaded();
  // The endpoint keeps this explicit id, whereas the call is request 2.
  endpoint_.reply(R"({"id":99,"result":{"content":[{"text":"someone else's"}]}})");
  EXPECT_EQ(run(tools.call("marrowlight_get_task", core::Json::object())).error(),
            "Invalid Marrowlight response: the reply answers request id 99, not 2");
  // The endpoint adds the matching id, so this reply passes the id check and fails for having
  // neither a result nor an error.
  endpoint_.reply(R"({"jsonrpc":"2.0"})");
  EXPECT_EQ(run(tools.call("marrowlight_get_task", core::Json::object())).error(),
            "Marrowlight returned no result.");
  endpoint_.reply(R"({"result":{"content":[],"isError":true}})");
  EXPECT_EQ(run(tools.call("marrowlight_get_task", core::Json::object())).error(),
            "Marrowlight tool failed.");
  EXPECT_EQ(endpoint_.sent().size(), 4u);  // none of these is retried, even for a read
}

}  // namespace
}  // namespace marrowlight
