// An in-process HTTP and WebSocket server on 127.0.0.1 for tests, plain or TLS, with its own
// io thread. Script it per method and path; it records every request it receives.
//
//   test::FakeBackend backend;                         // or FakeBackend(FakeBackend::Tls::on)
//   backend.on("POST", "/api/x", {.status = 200, .body = R"({"ok":true})"});
//   backend.on_stream("POST", "/api/computer/messages", {.chunks = {"data: a\n\n", ...}});
//   auto held = backend.on_held("GET", "/slow");       // answers once the test calls release()
//   backend.on_websocket("/ws", [](test::WsSession& s) -> asio::awaitable<void> { ... });
//   net::HttpClient client(backend.tls_options());
//   ... client.send({.url = backend.url("/api/x")}) ...
//   backend.requests();                                // what the client sent
//   backend.wait_for_client_close();                   // a client dropped a reply mid-way
//
// Paths match without the query. A path without a route answers 404. Under TLS the server's
// certificate (for "localhost", "backend.test" and 127.0.0.2) is signed by a CA made at start-up;
// `tls_options()` trusts it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/http_types.h"
#include "net/websocket.h"

namespace test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query
  net::Headers headers;
  std::string body;
  // Which connection carried it: 1 for the first the server accepted, 2 for the next, ...
  std::size_t connection = 0;
};

struct Reply {
  int status = 200;
  net::Headers headers;
  std::string body;
  // Closes the connection after the reply without saying so (the reply still offers keep-alive),
  // as a server does whose idle time-out passed.
  bool close_after = false;
};

// A chunked reply written piece by piece ("text/event-stream" unless headers say otherwise).
struct StreamedReply {
  int status = 200;
  net::Headers headers;
  std::vector<std::string> chunks;
  std::chrono::milliseconds delay{0};  // before each chunk
  // Keeps the reply open after the last chunk until the client goes away or the server stops.
  bool keep_open = false;
  // After `chunks`: more(0), more(1), ... until it gives none, each made as it is sent, so a body
  // of any size costs the test no memory. Called on the server's io thread.
  std::function<std::optional<std::string>(std::size_t)> more;
};

// A reply that waits for the test to release it.
class HeldReply {
 public:
  // Blocks until the route was requested (true) or `limit` passed (false).
  bool wait_for_request(std::chrono::milliseconds limit = std::chrono::seconds(5));
  void release(Reply reply);

  struct State;
  std::shared_ptr<State> state;
};

// The server side of one WebSocket connection, for a handler coroutine.
class WsSession {
 public:
  struct Impl;
  explicit WsSession(Impl& impl) : impl_(impl) {}

  const RecordedRequest& upgrade_request() const;
  // The next text or binary message, the client's close frame, or an error.
  boost::asio::awaitable<std::expected<net::WebSocketEvent, std::string>> receive();
  boost::asio::awaitable<void> send_text(std::string text);
  boost::asio::awaitable<void> send_binary(std::string bytes);
  boost::asio::awaitable<void> close(std::uint16_t code, std::string reason);

 private:
  Impl& impl_;
};

struct WebSocketRoute {
  std::function<boost::asio::awaitable<void>(WsSession&)> handler;
  // Answered in Sec-WebSocket-Protocol when set.
  std::string subprotocol;
};

class FakeBackend {
 public:
  enum class Tls { off, on };

  explicit FakeBackend(Tls tls = Tls::off);
  // Listening on another loopback address, e.g. "127.0.0.2" (which the client's proxy rules do
  // not treat as local); its URLs then name that address, under TLS too.
  FakeBackend(Tls tls, std::string address);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" + path, or "https://localhost:PORT" + path under TLS (or the
  // address it was made with).
  std::string url(std::string_view path = "") const;
  // The same for WebSocket routes (ws:// or wss://).
  std::string ws_url(std::string_view path = "") const;
  // Trusts the test CA (empty without TLS).
  net::TlsOptions tls_options() const;
  const std::string& ca_pem() const;

  // Each route answers every request to it; a later route for the same method and path wins.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, std::function<Reply(const RecordedRequest&)> fn);
  void on_stream(std::string method, std::string path, StreamedReply reply);
  HeldReply on_held(std::string method, std::string path);
  // A reply made by a coroutine on the server's io thread, which may wait (a long poll) without
  // holding up other connections; a client that goes away meanwhile ends it.
  void on_async(std::string method, std::string path,
                std::function<boost::asio::awaitable<Reply>(RecordedRequest)> fn);
  void on_websocket(std::string path, WebSocketRoute route);

  // Every request received so far, in arrival order (WebSocket upgrades included).
  std::vector<RecordedRequest> requests() const;
  // Blocks until `count` requests arrived or `limit` passed; true when they did.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // How many clients closed their connection before a streamed reply was complete.
  std::size_t client_closes() const;
  // Blocks until at least one such close was seen or `limit` passed.
  bool wait_for_client_close(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  struct State;
  struct Runner;

 private:
  std::unique_ptr<Runner> runner_;
  std::shared_ptr<State> state_;
};

}  // namespace test
