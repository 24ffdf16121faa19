/*
 * Tests the JSON-RPC calls that MarrowlightTools makes through backend_rpc_post, against a
 * loopback HTTP server that answers from a script. loaded() first fetches the tool list; a case
 * then scripts its replies, makes a call and checks the result together with the requests that
 * arrived. The script and the log of requests are shared with the server's handler under one
 * mutex. Several cases count requests, because whether a failure is retried depends on its kind
 * and on whether the tool only reads.
 */
#include "marrowlight/backend_rpc.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include "backend/session.h"
#include "net/loopback.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace marrowlight {
namespace {

using namespace std::chrono_literals;

// The workspace endpoint of a scripted backend: answers requests in order from a script.
class BackendRpcTest : public ::testing::Test {
 protected:
  // One entry answers one request, so a call that is retried uses up several.
  struct Scripted {
    int status = 200;
    std::string body;  // "{id}" is replaced by the request's id
    std::chrono::milliseconds delay{0};
  };

  void SetUp() override {
    server_ = *net::LoopbackHttpServer::start(
        runtime_, [this](net::ServerRequest request) -> asio::awaitable<net::ServerResponse> {
          // Used once the script is empty, so a request too many still gets an answer and shows up
          // in the count.
          Scripted next{500, "script ran out"};
          {
            // The lock is confined to this block, so that it is not held across the co_await
            // below, where the coroutine may suspend.
            std::lock_guard lock(mutex_);
            received_.push_back(request);
            if (!script_.empty()) {
              next = script_.front();
              script_.pop_front();
            }
          }
          // Waits in real time, independently of the fake clock that the tools are given.
          if (next.delay.count() > 0) co_await rt::sleep_real(next.delay);
          // Dumped as JSON, so a numeric id goes back as a number: {id} becomes 2, not "2".
          auto id = core::parse_json(request.body).value()["id"].dump();
          std::string body = next.body;
          if (auto at = body.find("{id}"); at != std::string::npos) body.replace(at, 4, id);
          co_return net::ServerResponse{next.status, {}, body};
        });
    // The port is known only once the server has started.
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
    backend_ = std::make_shared<backend::Backend>(base_, home_.root() / "session");
    ASSERT_TRUE(backend_->store_token("tok"));
    post_ = backend_rpc_post(backend_);
  }

  // Drops leftover steps and clears the log as well, so received() covers only the requests since
  // the latest script().
  void script(std::vector<Scripted> steps) {
    std::lock_guard lock(mutex_);
    script_.assign(steps.begin(), steps.end());
    received_.clear();
  }
  // Returns a copy made under the lock, so a test can look through it while the server goes on.
  std::vector<net::ServerRequest> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt::block_on(runtime_, std::move(task));
  }
  // Loads a list of two tools, of which the predicate counts only get_task as a read; create_task
  // is therefore treated as a write. The listing takes request id 1, so a test's first call
  // carries id 2.
  MarrowlightTools loaded() {
    script(
        {{200,
          R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"get_task"},{"name":"create_task"}]}})"}});
    // Posts go through post_, so a test can send later calls elsewhere.
    auto tools = MarrowlightTools(
        [this](const core::Json& body, std::chrono::steady_clock::duration timeout,
               const RpcHeaders& headers) { return post_(body, timeout, headers); },
        [](std::string_view n) { return n == "get_task"; }, clock_, "America/Chicago");
    run(tools.load());
    // The thread is attached only after loading, which is why the listing request has no
    // x-computer-thread header.
    return std::move(tools).for_thread("conv-9");
  }

  test::TempHome home_;
  rt::Runtime runtime_;
  test::FakeClock clock_;
  std::unique_ptr<net::LoopbackHttpServer> server_;
  std::string base_;
  std::shared_ptr<backend::Backend> backend_;
  RpcPost post_;
  std::mutex mutex_;
  std::deque<Scripted> script_;
  std::vector<net::ServerRequest> received_;
};

TEST_F(BackendRpcTest, PostsJsonRpcWithTheHeaders) {
  auto tools = loaded();
  auto listing = received();
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_FALSE(listing[0].headers.contains("x-computer-thread"));

  script(
      {{200,
        R"({"jsonrpc":"2.0","id":{id},"result":{"content":[{"type":"text","text":"Task 4"}]},"meta":1})"}});
  // The tool is called with the marrowlight_ prefix, but the request below names it get_task. The
  // text of the reply's content becomes the result.
  EXPECT_EQ(run(tools.call("marrowlight_get_task", core::Json{{"id", 4}})), "Task 4");
  auto sent = received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/computer/mcp");
  EXPECT_EQ(sent[0].headers.get("authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].headers.get("accept"), "application/json, text/event-stream");
  EXPECT_EQ(sent[0].headers.get("content-type"), "application/json");
  EXPECT_EQ(sent[0].headers.get("x-timezone"), "America/Chicago");
  EXPECT_EQ(sent[0].headers.get("x-computer-thread"), "conv-9");
  // Compared as exact text, so the order of the keys matters too.
  EXPECT_EQ(
      sent[0].body,
      R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"id":4},"name":"get_task"}})");
}

TEST_F(BackendRpcTest, StatusesAndRepliesFail) {
  auto tools = loaded();
  struct Case {
    const char* tool;
    Scripted reply;
    std::string error;
    // The total number of requests, the first one included.
    std::size_t attempts;
  };
  // A 503 is tried three times for a read but once for a write, while a 500 is not retried even
  // for a read.
  const Case cases[] = {
      {"marrowlight_get_task",
       {401, "{}"},
       "Not signed in. Sign in with Marrowlight to continue.",
       1},
      {"marrowlight_get_task",
       {500, "{}"},
       "Marrowlight request failed (HTTP 500 Internal Server Error).",
       1},
      {"marrowlight_get_task",
       {503, "{}"},
       "Marrowlight request failed (HTTP 503 Service Unavailable).",
       3},
      {"marrowlight_create_task",
       {503, "{}"},
       "Marrowlight request failed (HTTP 503 Service Unavailable).",
       1},
      // Codes without a standard phrase are not named after one server's habits.
      {"marrowlight_get_task",
       {599, "{}"},
       "Marrowlight request failed (HTTP 599 <unknown status code>).",
       1},
      {"marrowlight_get_task",
       {444, "{}"},
       "Marrowlight request failed (HTTP 444 <unknown status code>).",
       1},
      {"marrowlight_get_task",
       {200, "event: message\ndata: {}\n\n"},
       "Invalid Marrowlight response: parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: 'e'",
       1},
  };
  for (const auto& c : cases) {
    // Three copies, so that each retry meets the same reply. A fourth request would get the
    // handler's 500 instead and change the error text.
    script({c.reply, c.reply, c.reply});
    EXPECT_EQ(run(tools.call(c.tool, core::Json::object())).error(), c.error) << c.reply.status;
    EXPECT_EQ(received().size(), c.attempts) << c.tool << " " << c.reply.status;
  }
  // A 401 here does not end the session.
  EXPECT_TRUE(backend_->is_signed_in());
}

TEST_F(BackendRpcTest, ATimeOutAfterConnectingIsRetriedOnlyForReads) {
  auto tools = loaded();
  // The answer takes 400 ms and the calls below allow 100 ms, so the time runs out after the
  // server has received the request.
  Scripted slow{200, R"({"id":{id},"result":{}})", 400ms};
  script({slow, slow, slow});
  // The server may already have carried out a request that timed out, so repeating a write could
  // create a second task.
  auto write = run(tools.rpc("tools/call", core::Json{{"name", "create_task"}}, 100ms));
  EXPECT_TRUE(write.error().starts_with("Could not reach Marrowlight: ")) << write.error();
  EXPECT_EQ(received().size(), 1u);

  // Only the first answer is slow, so getting {"ok":true} proves that the read was sent again.
  script({slow, {200, R"({"id":{id},"result":{"ok":true}})"}});
  auto read = run(tools.rpc("tools/call", core::Json{{"name", "get_task"}}, 100ms));
  EXPECT_EQ(read, (core::Json{{"ok", true}}));
  EXPECT_EQ(received().size(), 2u);
}

TEST_F(BackendRpcTest, ARefusedConnectionIsRetriedEvenForWrites) {
  auto tools = loaded();
  // A port held by a socket that is bound but not listening refuses every connection, and no
  // test running beside this one can start a server on it.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // The port is left at zero, so the system picks a free one, and getsockname reads it back below.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // A session path of its own keeps this token apart from the one stored for the first backend.
  auto refusing = std::make_shared<backend::Backend>(
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), home_.root() / "session2");
  ASSERT_TRUE(refusing->store_token("tok"));
  // The tools look up post_ at each call, so the ones already loaded now go to the refusing port.
  post_ = backend_rpc_post(refusing);
  auto result = run(tools.call("marrowlight_create_task", core::Json::object()));
  ::close(holder);
  EXPECT_TRUE(result.error().starts_with("Could not reach Marrowlight: ")) << result.error();
  // Two waits mean three attempts. Retrying a write is acceptable here because no connection was
  // made, so no request can have been carried out. The fake clock records the waits, and the test
  // does not have to sit through 2.4 s.
  EXPECT_EQ(clock_.sleeps(), (std::vector<core::Clock::Duration>{600ms, 1800ms}));
}

TEST_F(BackendRpcTest, SignedOutSendsNothing) {
  auto tools = loaded();
  // The tools were loaded while signed in, so the call gets as far as needing the token.
  backend_->clear_token();
  // Clears the listing request from the log, so that the check for an empty log covers this call
  // alone.
  script({});
  EXPECT_EQ(run(tools.call("marrowlight_get_task", core::Json::object())).error(),
            "Not signed in. Sign in with Marrowlight to continue.");
  EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace marrowlight
