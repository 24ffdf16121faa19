// WebSocket client for ws:// and wss:// (TLS as in the HTTP client). One connection object; its
// operations run on the connection's own strand, so one task may read while another sends.
//
// Cancelling a read or a send (a lost race, a time-out) leaves the connection unusable: run the
// reads in one loop that hands messages on through a channel rather than racing each read.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/error.h"
#include "net/http_client.h"
#include "net/http_types.h"

namespace net {

struct WebSocketRequest {
  std::string url;  // ws:// or wss://
  // Extra upgrade-request fields. A field or subprotocol that `header_problem` refuses fails the
  // connect with `invalid_header` before anything is sent.
  Headers headers;
  // Offered in Sec-WebSocket-Protocol, in order.
  std::vector<std::string> subprotocols;
  // Covers connecting and the upgrade handshake.
  std::optional<std::chrono::steady_clock::duration> timeout;
  // Largest message accepted.
  std::size_t max_message_bytes = 64u << 20;
};

struct WebSocketMessage {
  bool binary = false;
  std::string data;
  bool operator==(const WebSocketMessage&) const = default;
};

// The peer's close frame.
struct WebSocketClosed {
  std::uint16_t code = 0;
  std::string reason;
  bool operator==(const WebSocketClosed&) const = default;
};

using WebSocketEvent = std::variant<WebSocketMessage, WebSocketClosed>;

class WebSocketClient {
 public:
  struct Impl;

  static boost::asio::awaitable<std::expected<WebSocketClient, NetError>> connect(
      WebSocketRequest request, TlsOptions tls);
  // Trusting the system store only. (No default argument: g++ 12 destroys a defaulted class
  // argument of a coroutine twice.)
  static boost::asio::awaitable<std::expected<WebSocketClient, NetError>> connect(
      WebSocketRequest request);

  WebSocketClient(WebSocketClient&&) noexcept;
  WebSocketClient& operator=(WebSocketClient&&) noexcept;
  // Drops the connection without a close handshake.
  ~WebSocketClient();

  // The subprotocol the server chose, empty when none.
  const std::string& subprotocol() const;

  // The next message or the peer's close frame; a connection that ends without a close frame
  // gives NetErrorKind::closed.
  boost::asio::awaitable<std::expected<WebSocketEvent, NetError>> read();
  boost::asio::awaitable<std::expected<void, NetError>> send_text(std::string text);
  boost::asio::awaitable<std::expected<void, NetError>> send_binary(std::string bytes);
  // Sends a close frame with `code` and `reason`.
  boost::asio::awaitable<std::expected<void, NetError>> close(std::uint16_t code,
                                                              std::string reason);
  // Sends a close frame 1000 "normal" without a reason. (An overload, not default arguments: g++
  // 12 destroys a defaulted class argument of a coroutine twice.)
  boost::asio::awaitable<std::expected<void, NetError>> close();
  // Sends a close frame without code or reason and waits for the peer's answer at most `limit`
  // (a peer that never answers would otherwise hold the caller for the handshake time-out).
  boost::asio::awaitable<std::expected<void, NetError>> close_without_code(
      std::chrono::steady_clock::duration limit);
  // Drops the connection at once: a pending read or send ends with an error.
  void abort();

 private:
  explicit WebSocketClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace net
