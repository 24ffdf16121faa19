// Inside the network layer: the one way a client connection is set up (name look-up, TCP
// connect, and for https/wss the TLS handshake with SNI and peer and host-name checks), shared
// by the HTTP and WebSocket clients. Included only by the clients' source files.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "net/endpoint.h"
#include "net/error.h"
#include "net/proxy.h"
#include "net/streams.h"

namespace net::detail {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;
// A connected stream: plain for http/ws, TLS (handshake done) for https/wss.
using Connection = std::variant<std::unique_ptr<PlainStream>, std::unique_ptr<TlsStream>>;

// Connects to `endpoint` on the calling coroutine's executor, through a CONNECT tunnel of `proxy`
// when one is given. Connecting, the tunnel and the TLS handshake end by `deadline` when one is
// given; the deadline stays armed on the stream. `tls` is used for https/wss only. Every failure
// counts as one while connecting.
boost::asio::awaitable<std::expected<Connection, NetError>> connect(
    const Endpoint& endpoint, std::shared_ptr<boost::asio::ssl::context> tls,
    std::optional<std::chrono::steady_clock::time_point> deadline,
    std::optional<ProxyServer> proxy);

}  // namespace net::detail
