/*
 * Sorts the libraries' many error codes into the program's few kinds and words those for display.
 * Mapping tests single codes first, then whole categories, then falls back on the connection's
 * phase, so the order of the tests decides the kind.
 */
#include "net/error.h"

#include <fmt/core.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <string_view>

namespace net {

std::string NetError::display() const {
  // Time-out, cancelling and closing read the same whatever `detail` holds.
  switch (kind) {
    case NetErrorKind::invalid_url:
      return fmt::format("invalid URL: {}", detail);
    case NetErrorKind::invalid_header:
      return fmt::format("invalid header: {}", detail);
    case NetErrorKind::connect_failed:
      return fmt::format("connection failed: {}", detail);
    case NetErrorKind::tls_failed:
      return fmt::format("TLS handshake failed: {}", detail);
    case NetErrorKind::timed_out:
      return "request timed out";
    case NetErrorKind::cancelled:
      return "request cancelled";
    case NetErrorKind::protocol:
      return fmt::format("protocol error: {}", detail);
    case NetErrorKind::io:
      return fmt::format("connection error: {}", detail);
    case NetErrorKind::closed:
      return "connection closed";
  }
  return detail;
}

namespace detail {

NetError from_error_code(const boost::system::error_code& ec, bool while_connecting) {
  namespace beast = boost::beast;
  namespace asio = boost::asio;
  auto make = [&](NetErrorKind kind) { return NetError{kind, ec.message(), while_connecting}; };
  if (ec == beast::error::timeout || ec == asio::error::timed_out) {
    return make(NetErrorKind::timed_out);
  }
  if (ec == asio::error::operation_aborted) return make(NetErrorKind::cancelled);
  // Must precede the category test: end_of_stream and websocket closed belong to those categories
  // and would otherwise count as protocol errors.
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
      ec == beast::websocket::error::closed || ec == asio::ssl::error::stream_truncated) {
    return make(NetErrorKind::closed);
  }
  std::string_view category = ec.category().name();
  if (category == "beast.http" || category == "boost.beast.websocket") {
    return make(NetErrorKind::protocol);
  }
  // The same reset connection is connect_failed during set-up and io afterwards. A failed
  // handshake also lands here at first; connect() then changes its kind to tls_failed, except for
  // a time-out or cancelling.
  if (while_connecting) return make(NetErrorKind::connect_failed);
  return make(NetErrorKind::io);
}

}  // namespace detail
}  // namespace net
