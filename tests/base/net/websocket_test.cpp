/*
 * Runs the WebSocket client against a fake backend inside the test process. The fixture gives each
 * test a runtime and a backend; a test registers a handler for a path, drives the client in a
 * coroutine through run, and then checks the returned events or error in the plain test body. The
 * first test also reads back the upgrade request that the backend recorded.
 */
#include "net/websocket.h"

#include <gtest/gtest.h>

#include "rt/runtime.h"
#include "support/fake_backend.h"

namespace {

namespace asio = boost::asio;

// The explicit length keeps all four bytes: from the pointer alone the string would end at the
// leading zero byte and be empty.
const std::string kBinary("\x00\x01\xff\x7f", 4);

class WebSocketTest : public ::testing::Test {
 protected:
  // Blocks the test thread until the task ends and returns its result. This lets the ASSERT macros
  // stay in the test body: they expand to a plain return, which a coroutine does not allow.
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt::block_on(runtime, std::move(task));
  }
  // Declared before backend, so it is built first and destroyed last.
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  test::FakeBackend backend;
};

// Echoes every message back, then answers the client's close.
asio::awaitable<void> echo(test::WsSession& session) {
  for (;;) {
    auto event = co_await session.receive();
    if (!event) co_return;
    if (auto* message = std::get_if<net::WebSocketMessage>(&*event)) {
      if (message->binary)
        co_await session.send_binary(message->data);
      else {
        // The prefix shows that the reply went through this branch: "hello" comes back as "echo:
        // hello", while binary data returns unchanged.
        std::string echoed = "echo: " + message->data;
        co_await session.send_text(echoed);
      }
      continue;
    }
    co_return;
  }
}

TEST_F(WebSocketTest, TextAndBinaryFramesRoundTripWithHeaderAndSubprotocol) {
  backend.on_websocket("/live", {.handler = echo, .subprotocol = "live.v1"});
  // Built outside the coroutine: g++ 12 rejects string literals in braced initialisers
  // inside coroutine bodies.
  net::WebSocketRequest request{.url = backend.ws_url("/live?ticket=t1"),
                                .headers = {{"X-Api-Key", "k"}},
                                .subprotocols = {"live.v1", "live.v0"}};
  // The coroutine reaches request through this closure, so the closure is a named variable that
  // outlives run.
  auto session = [&]() -> asio::awaitable<std::vector<net::WebSocketEvent>> {
    auto socket = co_await net::WebSocketClient::connect(request);
    EXPECT_TRUE(socket) << socket.error().display();
    EXPECT_EQ(socket->subprotocol(), std::string("live.v1"));
    std::vector<net::WebSocketEvent> events;
    std::string hello = "hello";
    EXPECT_TRUE(co_await socket->send_text(hello));
    events.push_back(*co_await socket->read());
    const std::string binary = kBinary;
    EXPECT_TRUE(co_await socket->send_binary(binary));
    events.push_back(*co_await socket->read());
    std::string done = "done";
    EXPECT_TRUE(co_await socket->close(1000, done));
    co_return events;
  };
  auto events = run(session());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<net::WebSocketMessage>(events[0]),
            (net::WebSocketMessage{.binary = false, .data = "echo: hello"}));
  EXPECT_EQ(std::get<net::WebSocketMessage>(events[1]),
            (net::WebSocketMessage{.binary = true, .data = std::string("\x00\x01\xff\x7f", 4)}));

  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/live?ticket=t1");
  // Sent as X-Api-Key and looked up in lower case: the match must not depend on case.
  EXPECT_EQ(requests[0].headers.get("x-api-key"), "k");
  EXPECT_EQ(requests[0].headers.get("sec-websocket-protocol"), "live.v1, live.v0");
}

TEST_F(WebSocketTest, TheServersCloseFrameIsReadWithItsCodeAndReason) {
  backend.on_websocket("/bye", {.handler = [](test::WsSession& session) -> asio::awaitable<void> {
                         std::string reason = "lease expired";
                         co_await session.close(4001, reason);
                       }});
  auto session = [&]() -> asio::awaitable<std::expected<net::WebSocketEvent, net::NetError>> {
    net::WebSocketRequest request{.url = backend.ws_url("/bye")};
    auto socket = co_await net::WebSocketClient::connect(request);
    EXPECT_TRUE(socket);
    // The server sends no message first, so the first read must give the close frame as a value,
    // not as an error.
    co_return co_await socket->read();
  };
  auto event = run(session());
  ASSERT_TRUE(event) << event.error().display();
  EXPECT_EQ(std::get<net::WebSocketClosed>(*event),
            (net::WebSocketClosed{.code = 4001, .reason = "lease expired"}));
}

TEST_F(WebSocketTest, AnUnknownPathFailsTheUpgrade) {
  // No handler is registered for this path, so connect itself has to fail; while_connecting marks
  // the error as coming from that phase.
  auto socket = run(net::WebSocketClient::connect({.url = backend.ws_url("/nowhere")}));
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().kind, net::NetErrorKind::protocol);
  EXPECT_TRUE(socket.error().while_connecting);
}

}  // namespace
