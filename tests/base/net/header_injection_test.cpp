// A header name or value that holds CR, LF or NUL would end its line early and let the rest read
// as a field of its own: both clients refuse such a request before anything is sent.
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/websocket.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"

namespace {

namespace asio = boost::asio;
using namespace std::string_literals;

// One header field that both clients must refuse; either the name or the value may be the bad
// part.
struct Case {
  std::string name;
  std::string value;
  std::string detail;  // of the error; a value never appears in it
};

// Both client tests go through this one list. The s suffix matters where a NUL is embedded: a
// plain literal would be cut there, and "Bearer tok" alone would be a valid value. A name with CR,
// LF or NUL is not repeated in the detail, while a name that is merely no token is quoted.
const std::vector<Case>& refused_fields() {
  static const std::vector<Case> cases = {
      {"authorization", "Bearer token\r\nX-Injected: 1",
       "the value of `authorization` holds CR, LF or NUL"},
      {"authorization", "Bearer token\nX-Injected: 1",
       "the value of `authorization` holds CR, LF or NUL"},
      {"authorization", "Bearer token\rX-Injected: 1",
       "the value of `authorization` holds CR, LF or NUL"},
      {"authorization", "Bearer tok\0en"s, "the value of `authorization` holds CR, LF or NUL"},
      {"X-Trace\r\nX-Injected", "1", "a field name holds CR, LF or NUL"},
      {"X-Trace\0"s, "1", "a field name holds CR, LF or NUL"},
      {"X Trace", "1", "the field name `X Trace` is not a token"},
      {"X-Trace:", "1", "the field name `X-Trace:` is not a token"},
      {"", "1", "the field name `` is not a token"},
  };
  return cases;
}

class HeaderInjection : public ::testing::Test {
 protected:
  // Blocks the test's thread until the coroutine is done and hands back its result, so the tests
  // read in sequence.
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt::block_on(runtime, std::move(task));
  }

  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  test::FakeBackend backend;
};

TEST_F(HeaderInjection, TheHttpClientRefusesTheRequestAndSendsNothing) {
  // The route exists, so a request that slipped through would be answered and recorded, and would
  // not fail for some other reason.
  backend.on("GET", "/x", {.status = 204});
  net::HttpClient client;
  for (const auto& c : refused_fields()) {
    SCOPED_TRACE(c.detail);
    // A good field stands before the bad one, so checking only the first header would not be
    // enough.
    auto reply = run(
        client.send({.url = backend.url("/x"), .headers = {{"accept", "*/*"}, {c.name, c.value}}}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), (net::NetError{net::NetErrorKind::invalid_header, c.detail, true}));
    EXPECT_EQ(reply.error().display(), "invalid header: " + c.detail);
  }
  // Checked once after the loop, so a request sent for any of the refused fields would show up
  // here.
  EXPECT_TRUE(backend.requests().empty());
  // A tab inside a value is allowed, as HTTP allows it.
  auto sent = run(client.send({.url = backend.url("/x"), .headers = {{"X-Trace", "a\tb"}}}));
  ASSERT_TRUE(sent) << sent.error().display();
  // The count of one is the tab request alone, as the refused ones left nothing behind.
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests()[0].headers.get("x-trace"), "a\tb");
  EXPECT_FALSE(backend.requests()[0].headers.contains("x-injected"));
}

TEST_F(HeaderInjection, TheWebSocketClientRefusesTheUpgradeAndSendsNothing) {
  // The route accepts the upgrade and its handler ends at once, so a connect that was not refused
  // would not fail for want of an endpoint.
  backend.on_websocket("/live",
                       {.handler = [](test::WsSession&) -> asio::awaitable<void> { co_return; }});
  // Drops the socket and keeps just success or the error, which is all the checks below need.
  auto connect = [&](net::WebSocketRequest request) {
    // The request is a parameter and not a capture: parameters are kept in the coroutine's frame,
    // while captures live in the lambda object and last only as long as it does.
    return run(
        [](net::WebSocketRequest request) -> asio::awaitable<std::expected<void, net::NetError>> {
          auto socket = co_await net::WebSocketClient::connect(std::move(request));
          if (!socket) co_return std::unexpected(socket.error());
          co_return std::expected<void, net::NetError>();
        }(std::move(request)));
  };
  for (const auto& c : refused_fields()) {
    SCOPED_TRACE(c.detail);
    auto connected = connect({.url = backend.ws_url("/live"), .headers = {{c.name, c.value}}});
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(),
              (net::NetError{net::NetErrorKind::invalid_header, c.detail, true}));
  }
  // A subprotocol is a header value too.
  auto connected = connect({.url = backend.ws_url("/live"),
                            .subprotocols = {"marrowlight-live.v1", "ticket.a\r\nX-Injected: 1"}});
  // The first subprotocol is well formed, so one bad entry is enough to refuse the whole list. The
  // error names the header that carries the list, not the entry.
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(),
            (net::NetError{net::NetErrorKind::invalid_header,
                           "the value of `Sec-WebSocket-Protocol` holds CR, LF or NUL", true}));
  // Covers the loop and the subprotocol attempt: no upgrade request reached the backend in either.
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
