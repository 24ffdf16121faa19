// The fake backend's shared state and the entry points of its connection handling, which is
// compiled in separate files (plain and TLS, HTTP and WebSocket) because each stream type's
// Beast code takes long to build; the files build side by side. For tests/support only.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rt/channel.h"
#include "support/fake_backend.h"

namespace test {

struct HeldReply::State {
  std::mutex mutex;
  std::condition_variable requested_cv;
  bool requested = false;
  rt::Sender<Reply> sender;
  rt::Receiver<Reply> receiver;

  explicit State(std::pair<rt::Sender<Reply>, rt::Receiver<Reply>> channel)
      : sender(std::move(channel.first)), receiver(std::move(channel.second)) {}
};

struct WsSession::Impl {
  RecordedRequest upgrade;
  std::function<boost::asio::awaitable<std::expected<net::WebSocketEvent, std::string>>()> receive;
  std::function<boost::asio::awaitable<void>(bool binary, std::string data)> send;
  std::function<boost::asio::awaitable<void>(std::uint16_t, std::string)> close;
};

namespace fake_backend {

using Handler = std::function<Reply(const RecordedRequest&)>;
using AsyncHandler = std::function<boost::asio::awaitable<Reply>(RecordedRequest)>;
using Route =
    std::variant<Reply, Handler, StreamedReply, std::shared_ptr<HeldReply::State>, AsyncHandler>;
using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;
using Upgrade = boost::beast::http::request<boost::beast::http::string_body>;

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace fake_backend

struct FakeBackend::State {
  explicit State(boost::asio::any_io_executor executor) : acceptor(executor) {}
  boost::asio::ip::tcp::acceptor acceptor;
  std::optional<boost::asio::ssl::context> tls;
  std::string ca_pem;
  std::string address;  // empty: 127.0.0.1
  std::atomic<std::size_t> connections{0};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, fake_backend::Route> routes;
  std::map<std::string, WebSocketRoute> websocket_routes;
  std::vector<RecordedRequest> log;
  std::size_t client_closes = 0;

  void record(RecordedRequest request) {
    {
      std::lock_guard lock(mutex);
      log.push_back(std::move(request));
    }
    changed.notify_all();
  }
  void count_client_close() {
    {
      std::lock_guard lock(mutex);
      ++client_closes;
    }
    changed.notify_all();
  }
};

namespace fake_backend {

// Serves one accepted connection: plain (fake_backend_http.cpp) or after the TLS handshake
// (fake_backend_https.cpp).
boost::asio::awaitable<void> serve_plain(std::shared_ptr<FakeBackend::State> state,
                                         boost::beast::tcp_stream stream);
boost::asio::awaitable<void> serve_tls(std::shared_ptr<FakeBackend::State> state,
                                       boost::beast::tcp_stream stream);

// Accepts a WebSocket upgrade already read and runs the route on it (fake_backend_ws.cpp and
// fake_backend_wss.cpp).
boost::asio::awaitable<void> serve_websocket(std::shared_ptr<FakeBackend::State> state,
                                             boost::beast::tcp_stream stream, Upgrade upgrade,
                                             RecordedRequest recorded, WebSocketRoute route);
boost::asio::awaitable<void> serve_websocket(std::shared_ptr<FakeBackend::State> state,
                                             TlsStream stream, Upgrade upgrade,
                                             RecordedRequest recorded, WebSocketRoute route);

}  // namespace fake_backend
}  // namespace test
