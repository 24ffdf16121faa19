/*
 * Checks the passthrough command that lets a page call the backend API by method, path and
 * optional JSON body. The first tests call the path, method and reply-body helpers directly, with
 * tables of accepted and refused input. The fixture then runs the whole command against a loopback
 * HTTP server: call() blocks on the coroutine, the server's handler records the request and
 * answers with reply_, and received() hands the recorded requests back. The handler and received()
 * share received_ under mutex_. The last test uses a scripted backend to check replies that carry
 * no body.
 */
#include "backend/passthrough_path.h"

#include <gtest/gtest.h>

#include <mutex>

#include "backend/passthrough.h"
#include "backend/session.h"
#include "net/loopback.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "support/fake_backend.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace backend {
namespace {

// The prefix has to match exactly, with its case and its closing slash, so "/api/computer" alone
// is refused. A single-dot segment is harmless and passes, while ".." is refused even at the end
// of the path.
TEST(PassthroughPathTest, AllowsOnlyPathsThatStayUnderTheApi) {
  // Where an escape stands decides its fate: %2F is fine in the query (q=a%2Fb) but refused in the
  // path, in either letter case. A full URL in the query is refused as well. The line-break rows
  // matter because the path becomes part of the request line, where a break would start a new
  // header.
  const std::pair<const char*, bool> cases[] = {
      {"/api/computer/", true},
      {"/api/computer/me", true},
      {"/api/computer/threads?limit=20&q=a%2Fb", true},
      {"/api/computer/runs/./42", true},
      {"/api/computer/threads?q=50%25", true},
      {"/api/computer", false},
      {"/API/computer/me", false},
      {"api/computer/me", false},
      {"/api/computer/../admin", false},
      {"/api/computer/x/..", false},
      {"/api/computer/threads?next=https://evil", false},
      // Escaped separators and dots would be decoded by the server before it resolves the path.
      {"/api/computer/%2e%2e/admin", false},
      {"/api/computer/%2E%2E/admin", false},
      {"/api/computer/.%2e/admin", false},
      {"/api/computer/%2E./admin", false},
      {"/api/computer/a%2f..%2fadmin", false},
      {"/api/computer/a%2F%2E%2E%2Fadmin", false},
      {"/api/computer/%5c..%5cadmin", false},
      {"/api/computer/a\\..\\admin", false},
      {"/api/computer/me HTTP/1.1\r\nX: y", false},
      {"/api/computer/me\n", false},
  };
  for (const auto& [path, allowed] : cases)
    EXPECT_EQ(is_allowed_api_path(path), allowed) << path;
}

// Methods are upper-cased, and a name outside the common set, such as PROPFIND, is still accepted.
// Empty text, a space or a line break gives nullopt, since the method is the first word of the
// request line.
TEST(PassthroughPathTest, MethodTokens) {
  EXPECT_EQ(parse_http_method("get"), "GET");
  EXPECT_EQ(parse_http_method("Patch"), "PATCH");
  EXPECT_EQ(parse_http_method("PROPFIND"), "PROPFIND");
  EXPECT_EQ(parse_http_method(""), std::nullopt);
  EXPECT_EQ(parse_http_method("GET /x"), std::nullopt);
  EXPECT_EQ(parse_http_method("GE\r\nT"), std::nullopt);
}

// The text is turned into a JSON value when the whole of it parses, and stays a JSON string
// otherwise. Empty text is the exception and becomes null.
TEST(PassthroughPathTest, ReplyBody) {
  EXPECT_EQ(reply_body_value(""), core::Json(nullptr));
  EXPECT_EQ(reply_body_value("ok"), core::Json("ok"));
  // A repeated member is no reason to hand the page text instead of the value.
  EXPECT_EQ(reply_body_value(R"({"a":1,"a":2})"), (core::Json{{"a", 2}}));
  // Whitespace alone is not the same as empty: it comes back as the unchanged string, not as null.
  EXPECT_EQ(reply_body_value("  \n"), core::Json("  \n"));
  EXPECT_EQ(reply_body_value(" {\"a\":[1,2]} \n"), (core::Json{{"a", {1, 2}}}));
  // Valid JSON followed by other text counts as text as a whole; the leading object is not picked
  // out.
  EXPECT_EQ(reply_body_value("{\"a\":1} trailing"), core::Json("{\"a\":1} trailing"));
  EXPECT_EQ(reply_body_value("false"), core::Json(false));
}

// The command against a scripted backend.

class PassthroughTest : public ::testing::Test {
 protected:
  // The server has to start first, because its port goes into the backend's base URL. The token is
  // stored so that the tests begin signed in; without it a request would fail before reaching the
  // server.
  void SetUp() override {
    server_ = *net::LoopbackHttpServer::start(
        runtime_,
        [this](net::ServerRequest request) -> boost::asio::awaitable<net::ServerResponse> {
          // The handler is run by the runtime while the test thread may be reading, so the list is
          // changed under the lock.
          std::lock_guard lock(mutex_);
          received_.push_back(request);
          co_return reply_;
        });
    backend_ = std::make_unique<Backend>("http://127.0.0.1:" + std::to_string(server_->port()),
                                         home_.root() / "session");
    ASSERT_TRUE(backend_->store_token("tok"));
  }

  // Runs the command to its end on the calling thread. Leaving out the body passes nullopt, which
  // is a different argument from a JSON null.
  std::expected<BackendResponse, std::string> call(std::string method, std::string path,
                                                   std::optional<core::Json> body = std::nullopt) {
    return rt::block_on(runtime_, backend_request(*backend_, events_, std::move(method),
                                                  std::move(path), std::move(body)));
  }
  // Returns a copy made under the lock, so a test can inspect it without holding the mutex.
  std::vector<net::ServerRequest> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  test::TempHome home_;
  // Declared before server_, which runs on it, so that it is destroyed after the server.
  rt::Runtime runtime_;
  std::unique_ptr<net::LoopbackHttpServer> server_;
  std::unique_ptr<Backend> backend_;
  test::RecordingEventSink events_;
  std::mutex mutex_;
  // The default answer; a test replaces it before calling when it needs another status or body.
  net::ServerResponse reply_{200, {{"content-type", "application/json"}}, R"({"id":"me"})"};
  std::vector<net::ServerRequest> received_;
};

TEST_F(PassthroughTest, PassesMethodPathAndBodyThroughTheSession) {
  // The method is given in lower case and the body keys out of order, to show that the command
  // sends "GET" and writes the object with sorted keys.
  auto reply = call("get", "/api/computer/threads?limit=2", core::Json{{"b", 1}, {"a", 2}});
  ASSERT_TRUE(reply) << reply.error();
  // The page receives status first and body second, so the comparison is on text, where the order
  // of members shows.
  EXPECT_EQ(core::to_json_text(to_ordered_json(*reply)), R"({"status":200,"body":{"id":"me"}})");
  auto sent = received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/api/computer/threads?limit=2");
  EXPECT_EQ(sent[0].headers.get("authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].headers.get("content-type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"a":2,"b":1})");
}

TEST_F(PassthroughTest, BodiesBothWays) {
  // A JSON null counts as no body: nothing is sent and no content-type is set. The value false is
  // a real body and goes out as the text "false".
  ASSERT_TRUE(call("Patch", "/api/computer/me", core::Json(nullptr)));
  ASSERT_TRUE(call("POST", "/api/computer/me", core::Json(false)));
  auto sent = received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "PATCH");
  EXPECT_FALSE(sent[0].headers.contains("content-type"));
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[1].body, "false");

  const std::pair<const char*, core::Json> replies[] = {
      {"", core::Json(nullptr)},
      {"ok", core::Json("ok")},
      {" \n", core::Json(" \n")},
      {"[1, 2] ", core::Json{1, 2}},
  };
  for (const auto& [text, body] : replies) {
    // A 503 is still a successful call. The error side is for requests that were refused or could
    // not be made, so the page gets the status and body to judge for itself.
    reply_ = {503, {}, text};
    auto reply = call("GET", "/api/computer/me");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, body) << text;
  }
}

TEST_F(PassthroughTest, UnauthorizedSignsOutOnce) {
  // The 401 reaches the caller as an ordinary reply, and signing out happens as a side effect: the
  // token is dropped and the session file is deleted.
  reply_ = {401, {}, R"({"error":"unauthorized"})"};
  auto reply = call("GET", "/api/computer/me");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, (core::Json{{"error", "unauthorized"}}));
  EXPECT_FALSE(backend_->is_signed_in());
  EXPECT_FALSE(std::filesystem::exists(home_.root() / "session"));

  // The second call finds no token and fails before the network, which is why the server still
  // counts one request and the sink one event.
  EXPECT_EQ(call("GET", "/api/computer/me").error(),
            "Not signed in. Sign in with Marrowlight to continue.");
  EXPECT_EQ(events_.payloads("auth:changed"), std::vector<std::string>{"false"});
  EXPECT_EQ(received().size(), 1u);
}

// Path and method are checked before anything is sent, so a refusal neither reaches the server nor
// changes the session. The message repeats the refused text as it was given.
TEST_F(PassthroughTest, RefusalsSendNothing) {
  EXPECT_EQ(call("GET", "/api/computer/%2e%2e/admin").error(),
            "Path not allowed: /api/computer/%2e%2e/admin");
  EXPECT_EQ(call("GET", "/api/computer").error(), "Path not allowed: /api/computer");
  EXPECT_EQ(call("", "/api/computer/me").error(), "Invalid method: ");
  EXPECT_EQ(call("GE T", "/api/computer/me").error(), "Invalid method: GE T");
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(events_.count("auth:changed"), 0u);
}

// Replies without a body end at their headers, also from a server that keeps the connection
// open for the next request.
TEST(PassthroughBodiless, RepliesWithoutABodyEndAtTheirHeaders) {
  test::TempHome home;
  test::FakeBackend server;
  // A HEAD reply carries no body on the wire even though one is scripted here, so the result has
  // to be null rather than the object.
  server.on("HEAD", "/api/computer/me", {.status = 200, .body = R"({"id":"me"})"});
  server.on("DELETE", "/api/computer/threads/1", {.status = 204});
  server.on("GET", "/api/computer/threads", {.status = 304});
  Backend backend(server.url(), home.root() / "session");
  ASSERT_TRUE(backend.store_token("tok"));
  test::RecordingEventSink events;
  rt::Runtime runtime;
  const std::tuple<std::string, std::string, int> cases[] = {
      {"HEAD", "/api/computer/me", 200},
      {"DELETE", "/api/computer/threads/1", 204},
      {"GET", "/api/computer/threads", 304},
  };
  for (const auto& [method, path, status] : cases) {
    // A client that waited for a body would hang on a connection kept open. The 10 second limit
    // turns that hang into a failed assertion.
    auto reply = rt::block_on(
        runtime, rt::with_timeout(std::chrono::seconds(10),
                                  backend_request(backend, events, method, path, std::nullopt)));
    // Two layers are checked in turn: the outer one is empty when the time ran out, the inner one
    // when the request itself failed.
    ASSERT_TRUE(reply) << method << " never answered";
    ASSERT_TRUE(*reply) << method << ": " << reply->error();
    EXPECT_EQ((*reply)->status, status) << method;
    EXPECT_EQ((*reply)->body, core::Json(nullptr)) << method;
  }
}

}  // namespace
}  // namespace backend
