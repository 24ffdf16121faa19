/*
 * Posts JSON bodies to the backend's MCP path and gives back the parsed reply, or a failure that
 * says whether the call may be repeated. That retry class follows how far the request got: no
 * connection, a failure after connecting, an HTTP error status, or a reply that could not be read.
 * Nothing is repeated here; the class is only reported to the caller.
 */
#include "marrowlight/backend_rpc.h"

#include "backend/session.h"
#include "backend/signin_exchange.h"
#include "core/dynamic_json.h"
#include "marrowlight/time_zone.h"
#include "net/status_text.h"

namespace marrowlight {
namespace {

constexpr std::string_view kNotSignedIn = "Not signed in. Sign in with Marrowlight to continue.";

// The parameters are taken by value because the coroutine may run on after the caller's references
// are gone; the shared_ptr keeps the backend alive until the reply has been read.
asio::awaitable<std::expected<core::Json, RpcFailure>> post_once(
    std::shared_ptr<backend::Backend> backend, std::string body,
    std::chrono::steady_clock::duration timeout, RpcHeaders headers) {
  auto built = backend->authed("POST", kMcpPath);
  if (!built) co_return std::unexpected(RpcFailure{std::move(built.error()), RetryClass::never});
  net::HttpRequest request = std::move(*built);
  request.timeout = timeout;
  request.headers.add("accept", "application/json, text/event-stream");
  request.headers.add("content-type", "application/json");
  request.body = std::move(body);
  if (headers.time_zone) request.headers.add("x-timezone", *headers.time_zone);
  if (headers.thread_id) request.headers.add("x-computer-thread", *headers.thread_id);

  auto reply = co_await backend->http().open(std::move(request));
  if (!reply) {
    // Nothing reached the server when the connection was never made, so any call may be repeated.
    RetryClass retry = reply.error().while_connecting ? RetryClass::always : RetryClass::if_safe;
    // After a connection was made it is unknown whether the server acted on the request, hence
    // if_safe for that case.
    co_return std::unexpected(
        RpcFailure{"Could not reach Marrowlight: " + reply.error().display(), retry});
  }
  int status = reply->status();
  // Tested before the general range check, so that a 401 asks for a sign-in instead of showing an
  // HTTP number.
  if (status == 401)
    co_return std::unexpected(RpcFailure{std::string(kNotSignedIn), RetryClass::never});
  if (status < 200 || status > 299) {
    co_return std::unexpected(
        RpcFailure{"Marrowlight request failed (HTTP " + net::status_text(status) + ").",
                   retry_class_for_status(static_cast<unsigned>(status))});
  }
  auto text = co_await reply->read_all();
  if (!text) {
    // The server has already answered with a success status, so repeating the call could carry it
    // out twice.
    co_return std::unexpected(
        RpcFailure{"Invalid Marrowlight response: " + text.error().display(), RetryClass::never});
  }
  auto parsed = core::parse_dynamic_json(*text);
  if (!parsed) {
    co_return std::unexpected(
        RpcFailure{"Invalid Marrowlight response: " + parsed.error().message(), RetryClass::never});
  }
  co_return std::move(*parsed);
}

}  // namespace

RpcPost backend_rpc_post(std::shared_ptr<backend::Backend> backend) {
  return [backend = std::move(backend)](const core::Json& body,
                                        std::chrono::steady_clock::duration timeout,
                                        const RpcHeaders& headers) {
    // The body is turned into text and the headers are copied during this call, so the returned
    // task refers to neither argument.
    return post_once(backend, core::to_json_text(body), timeout, headers);
  };
}

MarrowlightTools empty_tools(std::shared_ptr<backend::Backend> backend, ReadOnlyTest read_only,
                             core::Clock& clock) {
  return MarrowlightTools(backend_rpc_post(std::move(backend)), std::move(read_only), clock,
                          detect_time_zone());
}

}  // namespace marrowlight
