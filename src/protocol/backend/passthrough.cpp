/*
 * Sends the front end's requests to the backend with the session's authorization. backend_request
 * checks path and method, then request builds the call, sends it and reads the reply, and the text
 * comes back as a JSON value beside its status.
 */
#include "backend/passthrough.h"

#include "backend/passthrough_path.h"
#include "backend/session.h"
#include "bridge/event_sink.h"
#include "core/text.h"

namespace backend {

core::OrderedJson to_ordered_json(const BackendResponse& response) {
  core::OrderedJson json = core::OrderedJson::object();
  json["status"] = response.status;
  // The body is written out and parsed again to turn it into the ordered JSON type.
  json["body"] = core::OrderedJson::parse(core::to_json_text(response.body));
  return json;
}

boost::asio::awaitable<std::expected<std::pair<int, std::string>, std::string>> request(
    Backend& backend, bridge::EventSink& events, const std::string& method, const std::string& path,
    const std::optional<core::Json>& body) {
  auto built = backend.authed(method, path);
  if (!built) co_return std::unexpected(std::move(built.error()));
  net::HttpRequest http = std::move(*built);
  http.timeout = kPassThroughTimeout;
  if (body) {
    http.headers.add("content-type", "application/json");
    http.body = core::to_json_text(*body);
  }
  auto reply = co_await backend.http().open(std::move(http));
  if (!reply) co_return std::unexpected("Could not reach Marrowlight: " + reply.error().display());
  int status = reply->status();
  // Done before the body is read, so a reply that breaks off afterwards still ends the session.
  if (status == 401) backend.handle_unauthorized(events);
  auto text = co_await reply->read_all();
  if (!text) co_return std::unexpected(text.error().display());
  // The text is going into a JSON value, so bytes that are not UTF-8 must be dealt with first.
  co_return std::pair<int, std::string>(status, core::lossy_utf8(*text));
}

boost::asio::awaitable<std::expected<BackendResponse, std::string>> backend_request(
    Backend& backend, bridge::EventSink& events, std::string method, std::string path,
    std::optional<core::Json> body) {
  // Both checks come before the request is built, so a refused path or method sends nothing.
  if (!is_allowed_api_path(path)) co_return std::unexpected("Path not allowed: " + path);
  auto parsed_method = parse_http_method(method);
  if (!parsed_method) co_return std::unexpected("Invalid method: " + method);
  // With a JSON null cleared here, request adds neither a body nor a content-type header.
  if (body && body->is_null()) body.reset();
  auto reply = co_await request(backend, events, *parsed_method, path, body);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return BackendResponse{reply->first, reply_body_value(reply->second)};
}

}  // namespace backend
