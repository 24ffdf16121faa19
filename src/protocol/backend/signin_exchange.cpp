/*
 * Sends the browser's one-time code with its verifier and the device name to the server, and reads
 * the account token from the reply. exchange_code checks transport, status and body in that order,
 * adding a prefix to each error that tells the user which stage failed. read_exchange_response
 * works on text alone and stores nothing; saving the token is up to the caller.
 */
#include "backend/signin_exchange.h"

#include "backend/session.h"
#include "core/json.h"
#include "core/text.h"
#include "net/status_text.h"

namespace backend {

std::string device_name_from(std::string_view computer_name) {
  std::string_view name = core::trim(computer_name);
  return name.empty() ? std::string("Linux computer") : std::string(name);
}

std::expected<std::string, std::string> read_exchange_response(std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed) return std::unexpected(parsed.error().message());
  const core::Json& reply = *parsed;
  // The array form must hold one string: ["abc"] gives abc, [] fails with "invalid length 0", and
  // [5] fails as a wrong type.
  if (reply.is_array()) {
    if (reply.size() != 1) {
      return std::unexpected("invalid length " + std::to_string(reply.size()) +
                             ", expected struct ExchangeResponse with 1 element");
    }
    if (!reply[0].is_string())
      return std::unexpected(core::invalid_type_error(reply[0], "a string"));
    return reply[0].get<std::string>();
  }
  if (!reply.is_object()) {
    return std::unexpected(core::invalid_type_error(reply, "struct ExchangeResponse"));
  }
  auto token = reply.find("sessionToken");
  if (token == reply.end()) return std::unexpected(core::missing_field_error("sessionToken"));
  // A member that is present but null fails here as a wrong type, not above as a missing field.
  if (!token->is_string()) return std::unexpected(core::invalid_type_error(*token, "a string"));
  return token->get<std::string>();
}

boost::asio::awaitable<std::expected<std::string, std::string>> exchange_code(
    const Backend& backend, std::string code, std::string code_verifier, std::string device_name) {
  // Built directly rather than through authed, which refuses to make a request while no token is
  // held.
  net::HttpRequest request;
  request.method = "POST";
  request.url = backend.base_url() + std::string(kExchangePath);
  request.headers.add("content-type", "application/json");
  // The JSON writer escapes the values, so quotes or line breaks in a computer name cannot break
  // the body.
  request.body = core::to_json_text(core::Json{{"code", std::move(code)},
                                               {"codeVerifier", std::move(code_verifier)},
                                               {"deviceName", std::move(device_name)}});

  // The browser's code is short-lived: an exchange that has not answered within the bound
  // would not succeed anyway, and the sign-in must not wait forever.
  request.timeout = kExchangeTimeout;
  auto reply = co_await backend.http().open(std::move(request));
  if (!reply) co_return std::unexpected("Could not reach Marrowlight: " + reply.error().display());
  // Judged before the body is read, so a refusal is reported by its status and its body is not
  // parsed.
  if (reply->status() < 200 || reply->status() > 299) {
    co_return std::unexpected("Sign-in was rejected (HTTP " + net::status_text(reply->status()) +
                              ")");
  }
  auto body = co_await reply->read_all();
  if (!body) co_return std::unexpected("Invalid sign-in response: " + body.error().display());
  auto token = read_exchange_response(*body);
  if (!token) co_return std::unexpected("Invalid sign-in response: " + token.error());
  co_return std::move(*token);
}

}  // namespace backend
