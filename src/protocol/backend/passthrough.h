// The front end's REST calls to the backend, made with the session's token on its behalf.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"

namespace bridge {
class EventSink;
}

namespace backend {

class Backend;

// The reply of a pass-through request: {"status", "body"} in this order.
struct BackendResponse {
  int status = 0;
  core::Json body;  // null for an empty reply, the JSON value, or the text as a string
  bool operator==(const BackendResponse&) const = default;
};
core::OrderedJson to_ordered_json(const BackendResponse& response);

// The bound of one pass-through request, from connecting to the end of the reply body: the
// front end's calls are short reads and writes, and one that hangs must not hold its caller.
inline constexpr std::chrono::seconds kPassThroughTimeout{60};

// Status and body text of one signed-in request; a 401 ends the session before the body is read.
boost::asio::awaitable<std::expected<std::pair<int, std::string>, std::string>> request(
    Backend& backend, bridge::EventSink& events, const std::string& method, const std::string& path,
    const std::optional<core::Json>& body);

// The command `backend_request`: checks the path and the method, sends the request with the
// session's token and answers whatever status the backend gave. A null body means none.
boost::asio::awaitable<std::expected<BackendResponse, std::string>> backend_request(
    Backend& backend, bridge::EventSink& events, std::string method, std::string path,
    std::optional<core::Json> body);

}  // namespace backend
