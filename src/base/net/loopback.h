// A TCP listener on 127.0.0.1 with a port chosen by the system, and raw connections on it; plus
// a small HTTP server on top (one handler per request). Only local programs can reach it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/error.h"
#include "net/http_types.h"

namespace rt {
class Runtime;
}

namespace net {

class TcpConnection {
 public:
  struct Impl;
  explicit TcpConnection(std::unique_ptr<Impl> impl);
  TcpConnection(TcpConnection&&) noexcept;
  TcpConnection& operator=(TcpConnection&&) noexcept;
  ~TcpConnection();

  // Reads at most `max` bytes; an empty string when the peer closed its side.
  boost::asio::awaitable<std::expected<std::string, NetError>> read_some(std::size_t max);
  boost::asio::awaitable<std::expected<void, NetError>> write_all(std::string bytes);
  // Shuts both directions down and closes the socket.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

class LoopbackListener {
 public:
  struct Impl;
  // Listens on 127.0.0.1 at a port the system picks.
  static std::expected<LoopbackListener, NetError> open(boost::asio::any_io_executor executor);

  LoopbackListener(LoopbackListener&&) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) noexcept;
  ~LoopbackListener();

  std::uint16_t port() const;
  boost::asio::awaitable<std::expected<TcpConnection, NetError>> accept();
  // Stops listening; a pending accept ends with an error.
  void close();

 private:
  explicit LoopbackListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;
  std::string body;
};

struct ServerResponse {
  int status = 200;
  Headers headers;
  std::string body;
};

// Serves HTTP/1.1 on a loopback listener, one connection per request. A request that is not
// HTTP, too large (headers over 8 KiB, body over 1 MiB) or too slow (30 s) gets 400 or is
// dropped; the server keeps serving either way. Stops when stop() is called or it is destroyed.
class LoopbackHttpServer {
 public:
  using Handler = std::function<boost::asio::awaitable<ServerResponse>(ServerRequest)>;

  static std::expected<std::unique_ptr<LoopbackHttpServer>, NetError> start(rt::Runtime& runtime,
                                                                            Handler handler);
  ~LoopbackHttpServer();

  std::uint16_t port() const { return port_; }
  void stop();

  struct State;

 private:
  LoopbackHttpServer(std::shared_ptr<State> state, std::uint16_t port)
      : state_(std::move(state)), port_(port) {}
  std::shared_ptr<State> state_;
  std::uint16_t port_;
};

}  // namespace net
