#include "net/connection.h"

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "core/log.h"

namespace net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

// Asks the proxy for a tunnel to the endpoint; from its 200 reply on the stream carries the
// endpoint's own bytes.
asio::awaitable<std::expected<void, NetError>> open_tunnel(beast::tcp_stream& stream,
                                                           const Endpoint& endpoint,
                                                           const ProxyServer& proxy) {
  const std::string authority = endpoint.host.find(':') != std::string::npos
                                    ? "[" + endpoint.host + "]:" + endpoint.port
                                    : endpoint.host + ":" + endpoint.port;
  http::request<http::empty_body> request{http::verb::connect, authority, 11};
  request.set(http::field::host, authority);
  if (!proxy.authorization.empty()) {
    request.set(http::field::proxy_authorization, proxy.authorization);
  }
  auto [write_error, written] = co_await http::async_write(stream, request, kTuple);
  if (write_error) co_return std::unexpected(from_error_code(write_error, true));

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a reply to CONNECT has no body
  auto [read_error, read] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  if (read_error) co_return std::unexpected(from_error_code(read_error, true));
  const auto& reply = parser.get();
  if (reply.result_int() != 200) {
    co_return std::unexpected(NetError{NetErrorKind::connect_failed,
                                       fmt::format("the proxy refused the tunnel: {} {}",
                                                   reply.result_int(), std::string(reply.reason())),
                                       true});
  }
  if (buffer.size() != 0) {
    co_return std::unexpected(
        NetError{NetErrorKind::protocol, "the proxy sent data before the tunnel was used", true});
  }
  co_return std::expected<void, NetError>();
}

// The chain's refusal in words: "unknown CA: ..." when no trusted authority signed it, else
// OpenSSL's own description ("certificate has expired", ...).
std::string chain_refusal(ssl::verify_context& context) {
  const int code = X509_STORE_CTX_get_error(context.native_handle());
  std::string text = X509_verify_cert_error_string(code);
  switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "unknown CA: " + text;
    default:
      return text;
  }
}

}  // namespace

asio::awaitable<std::expected<Connection, NetError>> connect(
    const Endpoint& endpoint, std::shared_ptr<ssl::context> tls,
    std::optional<std::chrono::steady_clock::time_point> deadline,
    std::optional<ProxyServer> proxy) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  // Through a proxy only the proxy's name is looked up here; it looks up the endpoint's.
  const std::string& host = proxy ? proxy->host : endpoint.host;
  const std::string& port = proxy ? proxy->port : endpoint.port;
  auto [resolve_error, addresses] = co_await resolver.async_resolve(host, port, kTuple);
  if (resolve_error) co_return std::unexpected(from_error_code(resolve_error, true));

  beast::tcp_stream tcp_stream(executor);
  if (deadline) tcp_stream.expires_at(*deadline);
  auto [connect_error, connected] = co_await tcp_stream.async_connect(addresses, kTuple);
  if (connect_error) co_return std::unexpected(from_error_code(connect_error, true));
  if (proxy) {
    auto tunnel = co_await open_tunnel(tcp_stream, endpoint, *proxy);
    if (!tunnel) co_return std::unexpected(std::move(tunnel.error()));
  }
  if (!endpoint.tls) co_return Connection(std::make_unique<PlainStream>(std::move(tcp_stream)));

  auto stream = std::make_unique<TlsStream>(std::move(tcp_stream), *tls);
  // SNI names the host; an address literal is not sent (RFC 6066).
  boost::system::error_code address_error;
  asio::ip::make_address(endpoint.host, address_error);
  if (address_error && !SSL_set_tlsext_host_name(stream->native_handle(), endpoint.host.c_str())) {
    co_return std::unexpected(NetError{NetErrorKind::tls_failed, "cannot set SNI", true});
  }
  stream->set_verify_mode(ssl::verify_peer);
  // Why the peer's certificate was refused, for the log: the chain's own check first, then the
  // host name.
  auto refusal = std::make_shared<std::string>();
  stream->set_verify_callback(
      [check = ssl::host_name_verification(endpoint.host), refusal, host = endpoint.host](
          bool preverified, ssl::verify_context& context) mutable {
        if (!preverified) {
          if (refusal->empty()) *refusal = chain_refusal(context);
          return false;
        }
        if (!check(preverified, context)) {
          if (refusal->empty()) *refusal = "name mismatch: the certificate is not for " + host;
          return false;
        }
        return true;
      });
  auto [handshake_error] = co_await stream->async_handshake(ssl::stream_base::client, kTuple);
  if (handshake_error) {
    auto error = from_error_code(handshake_error, true);
    if (error.kind != NetErrorKind::timed_out && error.kind != NetErrorKind::cancelled) {
      error.kind = NetErrorKind::tls_failed;
    }
    // Nothing of the request has been sent yet, so no credential can be in these words.
    // The refusal says why in plain words (unknown CA, another name); the caller shows it too.
    if (!refusal->empty()) error.detail = *refusal;
    const std::string& why = error.detail;
    if (proxy) {
      // Behind a proxy a TLS failure is often the proxy's own doing (one that reads TLS
      // presents its own certificate): say what happened at each step.
      core::log("net", "TLS with {}:{} failed after the tunnel through the proxy {}:{} opened: {}",
                endpoint.host, endpoint.port, proxy->host, proxy->port, why);
    } else if (error.kind == NetErrorKind::tls_failed) {
      // Otherwise the caller's error may reach no one (a page's request, a background check).
      core::log("net", "TLS with {}:{} failed: {}", endpoint.host, endpoint.port, why);
    }
    co_return std::unexpected(std::move(error));
  }
  co_return Connection(std::move(stream));
}

}  // namespace net::detail
