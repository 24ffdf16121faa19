/*
 * Opens a WebSocket connection over plain TCP or TLS and carries its reads, writes and closes.
 * `connect` checks the request, makes a strand and a shared Impl, then has connect_on_strand open
 * the stream and do the upgrade; a client object exists only after that succeeds. Later operations
 * copy the shared pointer, spawn an `..._on_strand` coroutine on that strand and await it, so the
 * sockets are touched on the strand alone and outlive the client while work is pending. Writes and
 * closes also queue on `write_lock`; reads do not take it.
 */
#include "net/websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <variant>

#include "net/connection.h"
#include "net/endpoint.h"
#include "rt/mutex.h"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Makes an operation give its error code as a value to unpack instead of throwing it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<ssl::stream<beast::tcp_stream>>;

struct WebSocketClient::Impl {
  explicit Impl(asio::any_io_executor strand) : strand(std::move(strand)) {}

  asio::any_io_executor strand;
  std::shared_ptr<ssl::context> tls;
  // At most one of `plain` and `secure` is set, and only once its handshake has succeeded.
  std::unique_ptr<PlainSocket> plain;
  std::unique_ptr<TlsSocket> secure;
  std::string subprotocol;
  // Holds the bytes of the message being read; read_on_strand empties it after each one.
  beast::flat_buffer read_buffer;
  // Beast allows one write at a time; sends from several tasks queue here.
  rt::AsyncMutex write_lock;

  // Needs a connected socket: with `plain` null it dereferences `secure` unchecked. `f` must
  // return the same type for both socket types.
  template <class F>
  auto visit(F&& f) {
    if (plain) return f(*plain);
    return f(*secure);
  }
  // Closes the TCP socket beneath any TLS layer, which makes pending operations end with an error.
  // The stream objects stay in place, so a later `visit` still finds one and its operation fails
  // normally.
  void drop() {
    if (!plain && !secure) return;
    visit([](auto& s) {
      boost::system::error_code ignored;
      auto& raw = beast::get_lowest_layer(s).socket();
      raw.shutdown(tcp::socket::shutdown_both, ignored);
      raw.close(ignored);
      return 0;
    });
  }
};

namespace {

std::unexpected<NetError> fail(const boost::system::error_code& ec, bool while_connecting) {
  return std::unexpected(detail::from_error_code(ec, while_connecting));
}

template <class Socket>
asio::awaitable<std::expected<void, NetError>> handshake(Socket& socket,
                                                         const WebSocketRequest& request,
                                                         const detail::Endpoint& endpoint,
                                                         std::optional<Clock::time_point> deadline,
                                                         std::string& subprotocol) {
  // The WebSocket layer keeps its own timers from here on.
  beast::get_lowest_layer(socket).expires_never();
  // Without a deadline the handshake time-out Beast suggests for clients stands.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
  // The upgrade gets what connecting left over: with a 10 s timeout and 4 s spent, about 6 s. A
  // deadline already passed gives one clock tick, not a zero or negative duration.
  if (deadline) {
    timeouts.handshake_timeout =
        std::max<Clock::duration>(*deadline - Clock::now(), Clock::duration(1));
  }
  socket.set_option(timeouts);
  // A larger incoming message makes the read fail.
  socket.read_message_max(request.max_message_bytes);
  // Joins the offers into one field value: `a` and `b` become "a, b".
  std::string offered;
  for (const auto& protocol : request.subprotocols) {
    if (!offered.empty()) offered += ", ";
    offered += protocol;
  }
  // Runs while async_handshake builds the upgrade request, so the captured references to this
  // coroutine's locals and parameters are still valid. `set` replaces a field of the same name;
  // the offered subprotocols come last and therefore win over a Sec-WebSocket-Protocol in the
  // caller's headers.
  socket.set_option(websocket::stream_base::decorator([&](websocket::request_type& upgrade) {
    for (const auto& [name, value] : request.headers.fields())
      upgrade.set(name, value);
    if (!offered.empty()) upgrade.set(http::field::sec_websocket_protocol, offered);
  }));
  websocket::response_type response;
  auto [error] =
      co_await socket.async_handshake(response, endpoint.host_header, endpoint.target, kTuple);
  if (error) co_return fail(error, true);
  subprotocol = std::string(response[http::field::sec_websocket_protocol]);
  // No choice by the server is accepted even when some were offered. A choice must equal an
  // offered name exactly, including case.
  if (!subprotocol.empty() && std::find(request.subprotocols.begin(), request.subprotocols.end(),
                                        subprotocol) == request.subprotocols.end()) {
    co_return std::unexpected(
        NetError{NetErrorKind::protocol,
                 fmt::format("server chose subprotocol `{}` not offered", subprotocol), true});
  }
  co_return std::expected<void, NetError>();
}

// Takes its arguments by value because the coroutine frame has to own them across the awaits.
asio::awaitable<std::expected<void, NetError>> connect_on_strand(
    std::shared_ptr<WebSocketClient::Impl> impl, WebSocketRequest request,
    detail::Endpoint endpoint) {
  std::optional<Clock::time_point> deadline;
  // One deadline, fixed here, covers both connecting and the upgrade.
  if (request.timeout) deadline = Clock::now() + *request.timeout;
  auto proxy =
      ProxySettings::from_environment().for_target(endpoint.tls, endpoint.host, endpoint.port);
  auto connecting = detail::connect(endpoint, impl->tls, deadline, std::move(proxy));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());

  if (auto* plain = std::get_if<std::unique_ptr<detail::PlainStream>>(&*connected)) {
    auto socket = std::make_unique<PlainSocket>(std::move(**plain));
    auto shaken = co_await handshake(*socket, request, endpoint, deadline, impl->subprotocol);
    if (!shaken) co_return shaken;
    // Stored only after the upgrade, so a failed handshake destroys the local socket and leaves
    // Impl without one.
    impl->plain = std::move(socket);
    co_return shaken;
  }
  auto& secure = std::get<std::unique_ptr<detail::TlsStream>>(*connected);
  auto socket = std::make_unique<TlsSocket>(std::move(*secure));
  auto shaken = co_await handshake(*socket, request, endpoint, deadline, impl->subprotocol);
  if (!shaken) co_return shaken;
  impl->secure = std::move(socket);
  co_return shaken;
}

}  // namespace

WebSocketClient::WebSocketClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;
// A moved-from client has no Impl and nothing to drop. Otherwise the posted handler holds its own
// reference, so Impl lives until the drop has run on the strand.
WebSocketClient::~WebSocketClient() {
  if (!impl_) return;
  asio::post(impl_->strand, [impl = impl_] { impl->drop(); });
}

const std::string& WebSocketClient::subprotocol() const {
  return impl_->subprotocol;
}

asio::awaitable<std::expected<WebSocketClient, NetError>> WebSocketClient::connect(
    WebSocketRequest request) {
  return connect(std::move(request), TlsOptions{});
}

asio::awaitable<std::expected<WebSocketClient, NetError>> WebSocketClient::connect(
    WebSocketRequest request, TlsOptions tls) {
  auto endpoint = detail::parse_endpoint(request.url, true);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  auto problem = header_problem(request.headers);
  // The first refused item is the one reported: headers come before subprotocols, and later names
  // are not checked once a problem is found.
  for (const auto& protocol : request.subprotocols) {
    if (!problem) problem = header_problem("Sec-WebSocket-Protocol", protocol);
  }
  if (problem) {
    co_return std::unexpected(NetError{NetErrorKind::invalid_header, std::move(*problem), true});
  }
  auto impl = std::make_shared<Impl>(asio::make_strand(co_await asio::this_coro::executor));
  if (endpoint->tls) {
    // A context that cannot be built ends the call before any connection is tried.
    auto context = detail::make_client_tls_context(tls);
    if (!context) co_return std::unexpected(context.error());
    impl->tls = std::move(*context);
  }
  auto connecting = connect_on_strand(impl, std::move(request), std::move(*endpoint));
  // The caller's coroutine waits here while the work runs on the strand.
  auto connected =
      co_await asio::co_spawn(impl->strand, std::move(connecting), asio::use_awaitable);
  if (!connected) co_return std::unexpected(connected.error());
  co_return WebSocketClient(std::move(impl));
}

namespace {

// The bodies below run on the connection's strand (see the co_spawn calls after them).
asio::awaitable<std::expected<WebSocketEvent, NetError>> read_on_strand(
    std::shared_ptr<WebSocketClient::Impl> impl) {
  auto [error, size] =
      co_await impl->visit([&](auto& s) { return s.async_read(impl->read_buffer, kTuple); });
  // The peer's close frame arrives as an error code but is a normal event for the caller. A frame
  // without a code gives code 0.
  if (error == websocket::error::closed) {
    auto reason = impl->visit([](auto& s) { return s.reason(); });
    co_return WebSocketEvent(
        WebSocketClosed{static_cast<std::uint16_t>(reason.code),
                        std::string(reason.reason.data(), reason.reason.size())});
  }
  if (error) co_return fail(error, false);
  WebSocketMessage message;
  message.binary = impl->visit([](auto& s) { return s.got_binary(); });
  message.data = beast::buffers_to_string(impl->read_buffer.data());
  // async_read appends to the buffer, so without this "ab" followed by "cd" would be delivered as
  // "abcd".
  impl->read_buffer.consume(impl->read_buffer.size());
  co_return WebSocketEvent(std::move(message));
}

asio::awaitable<std::expected<void, NetError>> write_on_strand(
    std::shared_ptr<WebSocketClient::Impl> impl, bool binary, std::string data) {
  // Held until the write completes. It also covers the text/binary flag, which is stream state
  // that another sender could otherwise change before this message starts.
  auto guard = co_await impl->write_lock.lock();
  auto [error, written] = co_await impl->visit([&](auto& s) {
    s.binary(binary);
    // The buffer only points at `data`, which lives in this coroutine's frame until the write is
    // done.
    return s.async_write(asio::buffer(data), kTuple);
  });
  if (error) co_return fail(error, false);
  co_return std::expected<void, NetError>();
}

asio::awaitable<std::expected<void, NetError>> close_on_strand(
    std::shared_ptr<WebSocketClient::Impl> impl, std::uint16_t code, std::string reason) {
  // Waits its turn, so sends queued earlier go out before the close frame.
  auto guard = co_await impl->write_lock.lock();
  // `reason` has to fit in 123 bytes: a control frame carries at most 125 and the code takes two.
  websocket::close_reason close_reason(static_cast<websocket::close_code>(code), reason);
  auto [error] = co_await impl->visit([&](auto& s) { return s.async_close(close_reason, kTuple); });
  if (error) co_return fail(error, false);
  co_return std::expected<void, NetError>();
}

asio::awaitable<std::expected<void, NetError>> close_bare_on_strand(
    std::shared_ptr<WebSocketClient::Impl> impl, Clock::duration limit) {
  // Time spent waiting for this lock does not count towards `limit`, which starts with the closing
  // handshake.
  auto guard = co_await impl->write_lock.lock();
  auto [error] = co_await impl->visit([&](auto& s) {
    // The closing handshake runs under the handshake time-out.
    websocket::stream_base::timeout timeouts;
    // Reads the current settings first so that only the handshake time-out changes; a `limit` of
    // zero or less becomes one tick.
    s.get_option(timeouts);
    timeouts.handshake_timeout = std::max<Clock::duration>(limit, Clock::duration(1));
    s.set_option(timeouts);
    return s.async_close(websocket::close_reason{}, kTuple);
  });
  if (error) co_return fail(error, false);
  co_return std::expected<void, NetError>();
}

}  // namespace

asio::awaitable<std::expected<WebSocketEvent, NetError>> WebSocketClient::read() {
  // The body starts when the awaitable is first awaited, so the client must still exist then. From
  // here on the copy keeps the connection state alive.
  auto impl = impl_;
  auto op = read_on_strand(impl);
  co_return co_await asio::co_spawn(impl->strand, std::move(op), asio::use_awaitable);
}

asio::awaitable<std::expected<void, NetError>> WebSocketClient::send_text(std::string text) {
  auto impl = impl_;
  auto op = write_on_strand(impl, false, std::move(text));
  co_return co_await asio::co_spawn(impl->strand, std::move(op), asio::use_awaitable);
}

asio::awaitable<std::expected<void, NetError>> WebSocketClient::send_binary(std::string bytes) {
  auto impl = impl_;
  auto op = write_on_strand(impl, true, std::move(bytes));
  co_return co_await asio::co_spawn(impl->strand, std::move(op), asio::use_awaitable);
}

asio::awaitable<std::expected<void, NetError>> WebSocketClient::close() {
  return close(1000, std::string());
}

asio::awaitable<std::expected<void, NetError>> WebSocketClient::close(std::uint16_t code,
                                                                      std::string reason) {
  auto impl = impl_;
  auto op = close_on_strand(impl, code, std::move(reason));
  co_return co_await asio::co_spawn(impl->strand, std::move(op), asio::use_awaitable);
}

asio::awaitable<std::expected<void, NetError>> WebSocketClient::close_without_code(
    Clock::duration limit) {
  auto impl = impl_;
  auto op = close_bare_on_strand(impl, limit);
  co_return co_await asio::co_spawn(impl->strand, std::move(op), asio::use_awaitable);
}

void WebSocketClient::abort() {
  // Returns before the socket is closed; the drop runs in its turn on the strand.
  asio::post(impl_->strand, [impl = impl_] { impl->drop(); });
}

}  // namespace net
