// The fake backend's WebSocket sessions, written once for both stream types and instantiated in
// fake_backend_ws.cpp (plain) and fake_backend_wss.cpp (TLS). For tests/support only.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/fake_backend_state.h"

namespace test::fake_backend {

// Answers the upgrade, wraps the socket in the three functions of a WsSession and runs the route's
// handler on it. If the handshake fails, the handler does not run.
template <class Stream>
boost::asio::awaitable<void> serve_websocket_on(std::shared_ptr<FakeBackend::State> state,
                                                Stream stream, Upgrade upgrade,
                                                RecordedRequest recorded, WebSocketRoute route) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;

  // Shared because each function below holds the socket and must keep it alive for as long as that
  // function exists.
  auto socket = std::make_shared<websocket::stream<Stream>>(std::move(stream));
  // Must be set before the accept, which sends the response this decorator changes.
  if (!route.subprotocol.empty()) {
    socket->set_option(websocket::stream_base::decorator(
        [protocol = route.subprotocol](websocket::response_type& response) {
          response.set(beast::http::field::sec_websocket_protocol, protocol);
        }));
  }
  // The HTTP parser has already consumed the upgrade request, so it is passed in; an accept
  // without it would wait for a second one.
  auto [accept_error] = co_await socket->async_accept(upgrade, kTuple);
  if (accept_error) co_return;
  WsSession::Impl impl;
  impl.upgrade = std::move(recorded);
  auto buffer = std::make_shared<beast::flat_buffer>();
  impl.receive = [socket,
                  buffer]() -> asio::awaitable<std::expected<net::WebSocketEvent, std::string>> {
    auto [error, n] = co_await socket->async_read(*buffer, kTuple);
    // A close by the peer is an event with its code and reason; other failures come back as error
    // text.
    if (error == websocket::error::closed) {
      auto reason = socket->reason();
      co_return net::WebSocketEvent(
          net::WebSocketClosed{static_cast<std::uint16_t>(reason.code),
                               std::string(reason.reason.data(), reason.reason.size())});
    }
    if (error) co_return std::unexpected(error.message());
    net::WebSocketMessage message{socket->got_binary(), beast::buffers_to_string(buffer->data())};
    // Without this the next read would append to the old message: "a" followed by "b" would arrive
    // as "ab".
    buffer->consume(buffer->size());
    co_return net::WebSocketEvent(std::move(message));
  };
  impl.send = [socket](bool binary, std::string data) -> asio::awaitable<void> {
    // The message type is a setting of the stream, so it is set before each write. Write errors
    // are dropped; a handler notices a lost connection through receive.
    socket->binary(binary);
    co_await socket->async_write(asio::buffer(data), kTuple);
  };
  impl.close = [socket](std::uint16_t code, std::string reason) -> asio::awaitable<void> {
    websocket::close_reason close_reason(static_cast<websocket::close_code>(code), reason);
    co_await socket->async_close(close_reason, kTuple);
  };
  WsSession session(impl);
  co_await route.handler(session);
}

}  // namespace test::fake_backend
