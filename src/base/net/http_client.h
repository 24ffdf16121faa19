// HTTP/1.1 client over TCP and TLS. TLS verifies the server against the system trust store (plus
// an optional extra CA, for tests), sends SNI and checks the host name. The proxy settings of the
// environment (net/proxy.h) are read when the client is made. A reply read to its end leaves
// its connection open for the next request to the same scheme, host and port (keep-alive, idle
// at most 30 s; one the server closed meanwhile is not used, or the request is sent again once
// on a new connection when nothing of a reply came back). A reply abandoned before its end
// closes its connection: a cancelled await (a lost stop race, a time-out) aborts the socket, so
// the peer sees the connection close.
//
//   net::HttpClient client;
//   auto reply = co_await client.send({.method = "POST", .url = url, .body = json});
//   auto stream = co_await client.open(request);          // status and headers first
//   while (auto chunk = co_await stream->read_chunk()) ... // then the body as it arrives
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "net/error.h"
#include "net/http_types.h"

namespace net {

struct TlsOptions {
  // PEM text of one more certificate authority to trust beside the system store.
  std::string extra_ca_pem;
};

// A reply whose body is read piece by piece.
class HttpStream {
 public:
  struct Impl;
  explicit HttpStream(std::unique_ptr<Impl> impl);
  HttpStream(HttpStream&&) noexcept;
  HttpStream& operator=(HttpStream&&) noexcept;
  // Closes the connection if the body was not read to its end.
  ~HttpStream();

  int status() const;
  const std::string& reason() const;
  const Headers& headers() const;

  // The next piece of the body as soon as some bytes arrived; nothing at the body's end.
  boost::asio::awaitable<std::expected<std::optional<std::string>, NetError>> read_chunk();
  // The rest of the body, refused with a protocol error beyond `limit` bytes.
  boost::asio::awaitable<std::expected<std::string, NetError>> read_all(std::size_t limit = 256u
                                                                                            << 20);
  // Closes the connection now.
  void abort();

 private:
  friend class HttpClient;
  std::unique_ptr<Impl> impl_;
};

class HttpClient {
 public:
  explicit HttpClient(TlsOptions tls = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Both refuse a request whose header names or values could not go on the wire as given (a
  // CR, LF or NUL, a name that is not a token: `header_problem`) with `invalid_header`, before
  // connecting. Sends the request and reads the whole reply.
  boost::asio::awaitable<std::expected<HttpResponse, NetError>> send(HttpRequest request);
  // Sends the request and gives the reply once its status and headers arrived.
  boost::asio::awaitable<std::expected<HttpStream, NetError>> open(HttpRequest request);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace net
