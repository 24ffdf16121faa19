#include "net/status_text.h"

#include <boost/beast/http/status.hpp>

#include <string_view>

namespace net {

std::string status_text(int status) {
  namespace http = boost::beast::http;
  // Beast also names a few codes that no standard defines (nginx's 444 and 499, 599); those read
  // as unknown like any other unregistered code.
  const http::status known = http::int_to_status(static_cast<unsigned>(status));
  const bool standard = status >= 0 && known != http::status::unknown &&
                        known != http::status::connection_closed_without_response &&
                        known != http::status::client_closed_request &&
                        known != http::status::network_connect_timeout_error;
  const std::string_view reason =
      standard ? std::string_view(http::obsolete_reason(known)) : "<unknown status code>";
  return std::to_string(status) + " " + std::string(reason);
}

}  // namespace net
