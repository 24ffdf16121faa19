/*
 * Opens a client connection in steps: resolve the host, connect TCP, then either hand over the
 * plain stream or wrap it in TLS and shake hands. The first error ends the attempt, so a
 * Connection is made only when the steps it needs have succeeded.
 */
#include "net/connection.h"

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

namespace net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

asio::awaitable<std::expected<Connection, NetError>> connect(
    const Endpoint& endpoint, std::shared_ptr<ssl::context> tls,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  // as_tuple returns the error code beside the result instead of throwing, so failures leave
  // through std::expected.
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_error, addresses] =
      co_await resolver.async_resolve(endpoint.host, endpoint.port, kTuple);
  if (resolve_error) co_return std::unexpected(from_error_code(resolve_error, true));

  beast::tcp_stream tcp_stream(executor);
  if (deadline) tcp_stream.expires_at(*deadline);
  auto [connect_error, connected] = co_await tcp_stream.async_connect(addresses, kTuple);
  if (connect_error) co_return std::unexpected(from_error_code(connect_error, true));
  if (!endpoint.tls) co_return Connection(std::make_unique<PlainStream>(std::move(tcp_stream)));

  auto stream = std::make_unique<TlsStream>(std::move(tcp_stream), *tls);
  // SNI names the host; an address literal is not sent (RFC 6066).
  boost::system::error_code address_error;
  // Parsing succeeds for an address literal, so an error here means the host is a name.
  asio::ip::make_address(endpoint.host, address_error);
  if (address_error && !SSL_set_tlsext_host_name(stream->native_handle(), endpoint.host.c_str())) {
    co_return std::unexpected(NetError{NetErrorKind::tls_failed, "cannot set SNI", true});
  }
  // Both settings must come before the handshake, which uses them. verify_peer demands a valid
  // certificate chain; without the callback, a valid certificate for another host would pass.
  stream->set_verify_mode(ssl::verify_peer);
  stream->set_verify_callback(ssl::host_name_verification(endpoint.host));
  auto [handshake_error] = co_await stream->async_handshake(ssl::stream_base::client, kTuple);
  if (handshake_error) {
    auto error = from_error_code(handshake_error, true);
    // A timeout or cancellation keeps its kind, so a caller can tell it from a handshake that
    // failed.
    if (error.kind != NetErrorKind::timed_out && error.kind != NetErrorKind::cancelled) {
      error.kind = NetErrorKind::tls_failed;
    }
    co_return std::unexpected(std::move(error));
  }
  co_return Connection(std::move(stream));
}

}  // namespace net::detail
