// The network layer's error value: what went wrong, and whether it happened while connecting
// (callers retry those freely; a failure after the request went out may have had an effect).
#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace net {

enum class NetErrorKind {
  invalid_url,     // the address cannot be used
  invalid_header,  // a header name or value that cannot go on the wire as given
  connect_failed,  // name look-up or TCP connect
  tls_failed,      // TLS handshake, certificate or host-name check
  timed_out,       // the request's time-out passed
  cancelled,       // the caller abandoned the operation
  protocol,        // the peer spoke malformed HTTP or WebSocket
  io,              // the connection broke while sending or receiving
  closed,          // the peer closed the connection
};

struct NetError {
  NetErrorKind kind;
  std::string detail;
  bool while_connecting = false;

  // "connection failed: Connection refused", "request timed out", ...
  std::string display() const;

  bool operator==(const NetError&) const = default;
};

namespace detail {
// Maps an error code from Asio, Beast or OpenSSL to the error value.
NetError from_error_code(const boost::system::error_code& ec, bool while_connecting);
}  // namespace detail

}  // namespace net
