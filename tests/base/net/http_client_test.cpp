#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rt/runtime.h"
#include "rt/stop.h"
#include "support/fake_backend.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// GoogleTest builds a new fixture for each test, so no pooled connection or recorded request
// carries over and connection numbers start again at 1.
class HttpClientTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt::block_on(runtime, std::move(task));
  }

  // Declared first so that it is destroyed last: the client and the server go away while the
  // runtime still exists.
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  test::FakeBackend backend;
  net::HttpClient client;
};

TEST_F(HttpClientTest, SendsMethodTargetHeadersAndBodyAndReadsTheReply) {
  backend.on("POST", "/api/computer/mcp",
             {.status = 201, .headers = {{"X-Trace", "abc"}}, .body = R"({"ok":true})"});
  auto reply = run(
      client.send({.method = "POST",
                   .url = backend.url("/api/computer/mcp?x=1%202"),
                   .headers = {{"authorization", "Bearer t"}, {"content-type", "application/json"}},
                   .body = R"({"q":1})"}));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->reason, "Created");
  EXPECT_EQ(reply->body, R"({"ok":true})");
  // The server set the header as X-Trace; both lookups find it because header names compare
  // without regard to case.
  EXPECT_EQ(reply->headers.get("x-trace"), "abc");
  EXPECT_EQ(reply->headers.get("X-TRACE"), "abc");

  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The query keeps its %20: the client neither decodes nor re-encodes the target it is given.
  EXPECT_EQ(requests[0].target, "/api/computer/mcp?x=1%202");
  EXPECT_EQ(requests[0].headers.get("Authorization"), "Bearer t");
  // The request set neither host nor content-length, so the client added both; {"q":1} is 7 bytes
  // long.
  EXPECT_EQ(requests[0].headers.get("host"), fmt::format("127.0.0.1:{}", backend.port()));
  EXPECT_EQ(requests[0].headers.get("content-length"), "7");
  EXPECT_EQ(requests[0].body, R"({"q":1})");
}

TEST_F(HttpClientTest, ErrorStatusesAreRepliesNotFailures) {
  auto reply = run(client.send({.url = backend.url("/missing")}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_FALSE(reply->is_success());
}

TEST_F(HttpClientTest, AStreamedReplyArrivesInOrderPieceByPiece) {
  std::vector<std::string> events;
  for (int i = 0; i < 10; ++i)
    events.push_back(fmt::format("data: {}\n\n", i));
  // Ten events written with a 2 ms delay would mostly arrive one by one; the check below asks for
  // only 5 pieces, since neighbouring writes may be read together.
  backend.on_stream("POST", "/stream", {.chunks = events, .delay = 2ms});

  auto read = [&]() -> asio::awaitable<std::pair<std::string, std::size_t>> {
    net::HttpRequest request{.method = "POST", .url = backend.url("/stream")};
    auto stream = co_await client.open(request);
    EXPECT_TRUE(stream);
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->headers().get("content-type"), "text/event-stream");
    std::string all;
    std::size_t pieces = 0;
    // read_chunk gives a result around an optional: an error ends the loop, an empty optional
    // marks the end of the body, and otherwise **chunk is the next piece.
    while (auto chunk = co_await stream->read_chunk()) {
      EXPECT_TRUE(chunk) << chunk.error().display();
      if (!chunk || !*chunk) break;
      all += **chunk;
      ++pieces;
    }
    co_return std::pair{all, pieces};
  };
  auto [all, pieces] = run(read());
  std::string expected;
  for (const auto& e : events)
    expected += e;
  EXPECT_EQ(all, expected);
  // The pieces come as they are written, not gathered into one body.
  EXPECT_GE(pieces, 5u);
}

// The bounds leave room for connecting on a loaded machine: a connection that took the whole bound
// would fail while connecting, which is right but not what these tests look at.
TEST_F(HttpClientTest, TheTimeOutCoversWaitingForTheReply) {
  // This route takes the request and leaves it unanswered, so only the 500 ms bound can end the
  // wait.
  auto held = backend.on_held("GET", "/slow");
  auto reply = run(client.send({.url = backend.url("/slow"), .timeout = 500ms}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, net::NetErrorKind::timed_out);
  EXPECT_EQ(reply.error().display(), "request timed out");
  // False shows that the bound ran out after the connection was made, while waiting for the reply.
  EXPECT_FALSE(reply.error().while_connecting);
}

TEST_F(HttpClientTest, TheTimeOutCoversReadingAStreamedBody) {
  // One event arrives and the body then stays open, so the bound has to apply to later reads as
  // well as to open().
  backend.on_stream("GET", "/open", {.chunks = {"data: 1\n\n"}, .keep_open = true});
  auto read = [&]() -> asio::awaitable<net::NetErrorKind> {
    net::HttpRequest request{.url = backend.url("/open"), .timeout = 500ms};
    auto stream = co_await client.open(request);
    if (!stream) co_return stream.error().kind;
    for (;;) {
      auto chunk = co_await stream->read_chunk();
      if (!chunk) co_return chunk.error().kind;
      // A body that simply ended is reported as closed, so it can't pass for the time-out expected
      // below.
      if (!*chunk) co_return net::NetErrorKind::closed;
    }
  };
  EXPECT_EQ(run(read()), net::NetErrorKind::timed_out);
}

TEST_F(HttpClientTest, ARefusedConnectionFailsWhileConnecting) {
  std::uint16_t dead_port;
  {
    // The inner scope borrows a port from a live server and then destroys that server, leaving a
    // port where nothing listens.
    test::FakeBackend gone;
    dead_port = gone.port();
  }
  auto reply = run(client.send({.url = fmt::format("http://127.0.0.1:{}/", dead_port)}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, net::NetErrorKind::connect_failed);
  EXPECT_TRUE(reply.error().while_connecting);
  EXPECT_EQ(reply.error().display(), "connection failed: Connection refused");
}

TEST_F(HttpClientTest, UnusableAddressesAreRefusedBeforeConnecting) {
  // In order: empty text, no scheme, an unsupported scheme, no host, a WebSocket scheme, a port
  // above 65535, and port 0, which can't be connected to.
  for (const char* url : {"", "127.0.0.1:80/x", "ftp://example.com/", "http:///path",
                          "ws://127.0.0.1/", "http://127.0.0.1:99999/", "http://127.0.0.1:0/"}) {
    auto reply = run(client.send({.url = url}));
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error().kind, net::NetErrorKind::invalid_url) << url;
  }
}

// The stop race against a request in flight: the race ends at the stop and the connection is
// closed, which the server sees.
TEST_F(HttpClientTest, AStopAbortsAStreamedRequestInFlight) {
  backend.on_stream("POST", "/api/computer/messages",
                    {.chunks = {"event: ping\n\n"}, .keep_open = true});
  rt::StopSource stop;
  // Set by the coroutine on a runtime thread and polled by the stopper thread, hence atomic.
  std::atomic<bool> first_chunk{false};
  auto step = [&]() -> asio::awaitable<std::string> {
    net::HttpRequest request{.method = "POST", .url = backend.url("/api/computer/messages")};
    auto stream = co_await client.open(request);
    std::string all;
    while (stream) {
      auto chunk = co_await stream->read_chunk();
      if (!chunk || !*chunk) break;
      all += **chunk;
      first_chunk = true;
    }
    co_return all;
  };
  // The stop waits for the first chunk, so it lands while the body is being read and not while the
  // client is still connecting.
  std::thread stopper([&] {
    while (!first_chunk)
      std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  // The body is kept open, so step() would not finish by itself; the empty result below means the
  // stop won the race.
  auto result = run(rt::unless_stopped(step(), stop.token()));
  stopper.join();
  EXPECT_FALSE(result.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(backend.wait_for_client_close());
}

// Which connection carried each request the server saw, in order.
std::vector<std::size_t> connections_of(const test::FakeBackend& server) {
  std::vector<std::size_t> seen;
  for (const auto& request : server.requests())
    seen.push_back(request.connection);
  return seen;
}

TEST_F(HttpClientTest, RequestsToOneHostReuseTheConnectionOnceAReplyWasReadToItsEnd) {
  for (auto tls : {test::FakeBackend::Tls::off, test::FakeBackend::Tls::on}) {
    test::FakeBackend server(tls);
    // A new client for each round starts with an empty pool and takes the options that match this
    // server, plain or TLS.
    net::HttpClient pooled(server.tls_options());
    server.on("POST", "/a", {.status = 200, .body = "one"});
    // A 204 reply has no body, so it is complete after its headers and must leave the connection
    // reusable.
    server.on("GET", "/empty", {.status = 204});
    auto first = run(pooled.send({.method = "POST", .url = server.url("/a"), .body = "x"}));
    ASSERT_TRUE(first) << first.error().display();
    auto second = run(pooled.send({.url = server.url("/empty")}));
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(second->status, 204);
    auto third = run(pooled.send({.method = "POST", .url = server.url("/a"), .body = "y"}));
    ASSERT_TRUE(third) << third.error().display();
    EXPECT_EQ(third->body, "one");
    // A reply given up before its end closes its connection: the next request needs a new one.
    net::HttpRequest unread{.url = server.url("/a")};
    // The closure is a temporary that lives until the end of this full expression; run() blocks
    // within it, so the captured references stay valid. The stream is destroyed when the coroutine
    // ends, with its body unread.
    auto abandoned = run([&]() -> asio::awaitable<bool> {
      auto stream = co_await pooled.open(unread);
      co_return stream.has_value();
    }());
    EXPECT_TRUE(abandoned);
    auto fourth = run(pooled.send({.url = server.url("/empty")}));
    ASSERT_TRUE(fourth) << fourth.error().display();
    // The first three and the abandoned one (GET /a, body unread) on one connection; the
    // fourth on a second.
    EXPECT_EQ(connections_of(server), (std::vector<std::size_t>{1, 1, 1, 1, 2}))
        << (tls == test::FakeBackend::Tls::on ? "TLS" : "plain");
  }
}

TEST_F(HttpClientTest, AServerThatClosedAnIdleConnectionCostsTheCallerNothing) {
  // The server closes the connection after this reply, which may leave the client holding a pooled
  // connection that is already dead.
  backend.on("GET", "/closing", {.status = 200, .body = "bye", .close_after = true});
  backend.on("GET", "/next", {.status = 200, .body = "fine"});
  for (int round = 0; round < 3; ++round) {
    auto closing = run(client.send({.url = backend.url("/closing")}));
    ASSERT_TRUE(closing) << closing.error().display();
    auto next = run(client.send({.url = backend.url("/next")}));
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(next->body, "fine");
  }
  // Each /closing left a connection the server then closed; /next went on a new one.
  EXPECT_EQ(connections_of(backend), (std::vector<std::size_t>{1, 2, 2, 3, 3, 4}));
}

// A client kept by something that outlives the runtime its requests ran on (a backend object
// made before the runtime, say): the runtime's end closes the pooled connection while the
// runtime can still close it, and a later runtime opens its own.
TEST_F(HttpClientTest, APooledConnectionEndsWithTheRuntimeItWasMadeOn) {
  backend.on("GET", "/a", {.status = 200, .body = "one"});
  // Declared outside the block so that it outlives the first runtime, along with whatever its pool
  // still refers to.
  net::HttpClient outliving;
  {
    rt::Runtime first{{.io_threads = 1, .blocking_threads = 1}};
    auto reply = rt::block_on(first, outliving.send({.url = backend.url("/a")}));
    ASSERT_TRUE(reply) << reply.error().display();
  }
  // This runs on the fixture's runtime, so connection 1, made on the ended one, can't serve it and
  // the server sees connection 2.
  auto again = run(outliving.send({.url = backend.url("/a")}));
  ASSERT_TRUE(again) << again.error().display();
  // A second request on the same runtime goes out on connection 2 again, which shows that pooling
  // still works after the change of runtime.
  auto reused = run(outliving.send({.url = backend.url("/a")}));
  ASSERT_TRUE(reused) << reused.error().display();
  EXPECT_EQ(connections_of(backend), (std::vector<std::size_t>{1, 2, 2}));
}

}  // namespace
