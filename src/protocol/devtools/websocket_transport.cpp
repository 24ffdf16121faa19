/*
 * Carries DevTools messages over a WebSocket client, turning the network layer's errors into the
 * plain text that the Transport interface reports.
 */
#include <boost/asio/use_awaitable.hpp>

#include "devtools/transport.h"
#include "net/websocket.h"
#include "rt/time.h"

namespace devtools {
namespace {

namespace asio = boost::asio;

// A close handshake the peer does not answer must not hold the connection's tasks for long.
constexpr auto kCloseLimit = std::chrono::seconds(2);

// Owns the client. The connection's two tasks use it together, so a read is usually waiting while
// a write is made.
class WebSocketTransport final : public Transport {
 public:
  explicit WebSocketTransport(net::WebSocketClient client) : client_(std::move(client)) {}

  asio::awaitable<std::expected<std::string, std::string>> read() override {
    for (;;) {
      auto event = co_await client_.read();
      if (!event) co_return std::unexpected(event.error().display());
      if (auto* message = std::get_if<net::WebSocketMessage>(&*event)) {
        co_return std::move(message->data);
      }
      // Whatever the client yields other than a message is taken as the end of the connection,
      // which stops the reader.
      co_return std::unexpected(std::string("the browser closed the connection"));
    }
  }

  asio::awaitable<std::expected<void, std::string>> write(std::string message) override {
    auto sent = co_await client_.send_text(std::move(message));
    if (!sent) co_return std::unexpected(sent.error().display());
    co_return std::expected<void, std::string>();
  }

  asio::awaitable<void> close() override {
    // The outcome is dropped: whether the peer answered or the limit passed, the writer task
    // waiting here can finish.
    auto closing = client_.close();
    (void)co_await rt::with_timeout(kCloseLimit, std::move(closing));
  }

 private:
  net::WebSocketClient client_;
};

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<Transport>, std::string>> connect_websocket(
    std::string url, std::chrono::steady_clock::duration timeout) {
  net::WebSocketRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  auto connected = co_await net::WebSocketClient::connect(std::move(request));
  // The text is passed on unchanged, because Connection::connect_websocket compares it to tell a
  // time-out from other failures.
  if (!connected) co_return std::unexpected(connected.error().display());
  co_return std::make_unique<WebSocketTransport>(std::move(*connected));
}

}  // namespace devtools
