// Where a URL points: scheme security, host, port and the request target. Also the TLS context
// every client connection uses.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "net/error.h"
#include "net/http_client.h"

namespace net::detail {

struct Endpoint {
  bool tls = false;
  std::string host;         // without brackets for IPv6
  std::string port;         // explicit or the scheme's default
  std::string host_header;  // host, plus ":port" when not the default
  std::string target;       // path (at least "/") and query
};

// Accepts http/https, or ws/wss when `websocket` is set.
std::expected<Endpoint, NetError> parse_endpoint(std::string_view url, bool websocket);

// A client context that verifies peers against the system store plus `tls.extra_ca_pem`.
std::expected<std::shared_ptr<boost::asio::ssl::context>, NetError> make_client_tls_context(
    const TlsOptions& tls);

}  // namespace net::detail
