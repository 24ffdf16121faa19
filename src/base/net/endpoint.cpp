/*
 * Turns a URL into the parts a connection needs, refusing unusable ones before any look-up, and
 * supplies the TLS context for the handshake. The scheme is settled first because its default port
 * both fills in a missing port and decides whether the Host header names one. Failures in either
 * half are marked as happening while connecting.
 */
#include "net/endpoint.h"

#include <boost/asio/buffer.hpp>
#include <boost/url/parse.hpp>

#include <charconv>
#include <cstdint>

namespace net::detail {

std::expected<Endpoint, NetError> parse_endpoint(std::string_view url, bool websocket) {
  auto invalid = [&](std::string why) {
    return std::unexpected(NetError{NetErrorKind::invalid_url, std::move(why), true});
  };
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return invalid(parsed.error().message());
  Endpoint endpoint;
  std::string scheme(parsed->scheme());
  for (auto& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string default_port;
  if (scheme == (websocket ? "ws" : "http")) {
    default_port = "80";
  } else if (scheme == (websocket ? "wss" : "https")) {
    endpoint.tls = true;
    default_port = "443";
  } else {
    return invalid(fmt::format("unsupported scheme `{}`", scheme));
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return invalid("missing host");
  if (parsed->has_userinfo()) return invalid("credentials in the address are not supported");
  // For "[::1]" the look-up and certificate check need the bare "::1", while host_header keeps the
  // brackets.
  endpoint.host = parsed->host_type() == boost::urls::host_type::ipv6
                      ? std::string(parsed->host_address())
                      : std::string(parsed->encoded_host());
  endpoint.port =
      parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : default_port;
  // The resolver would take a larger number modulo 65536: another port than the one written.
  std::uint32_t port = 0;
  const char* last = endpoint.port.data() + endpoint.port.size();
  const auto [end, error] = std::from_chars(endpoint.port.data(), last, port);
  if (error != std::errc() || end != last || port < 1 || port > 65535)
    return invalid("port outside 1 to 65535");
  endpoint.host_header = std::string(parsed->encoded_host_and_port());
  if (endpoint.port == default_port) endpoint.host_header = std::string(parsed->encoded_host());
  endpoint.target = std::string(parsed->encoded_target());
  if (endpoint.target.empty() || endpoint.target.front() != '/') {
    endpoint.target.insert(0, "/");
  }
  return endpoint;
}

namespace {

std::expected<std::shared_ptr<boost::asio::ssl::context>, NetError> new_client_tls_context(
    const TlsOptions& tls) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  // Each later step runs only while `ec` is clear, so the first failure is the one reported.
  context->set_default_verify_paths(ec);
  if (!ec) context->set_verify_mode(ssl::verify_peer, ec);
  if (!ec && !tls.extra_ca_pem.empty()) {
    context->add_certificate_authority(boost::asio::buffer(tls.extra_ca_pem), ec);
  }
  if (ec) return std::unexpected(NetError{NetErrorKind::tls_failed, ec.message(), true});
  return context;
}

}  // namespace

std::expected<std::shared_ptr<boost::asio::ssl::context>, NetError> make_client_tls_context(
    const TlsOptions& tls) {
  // A context with extra authorities is built for its caller alone; kept in the static below, it
  // would lend them to every client.
  if (!tls.extra_ca_pem.empty()) return new_client_tls_context(tls);
  // The system's authorities are read into memory once for the whole program (every client
  // would otherwise hold its own copy of the bundle, parsed anew).
  static const auto system_context = new_client_tls_context(tls);
  return system_context;
}

}  // namespace net::detail
