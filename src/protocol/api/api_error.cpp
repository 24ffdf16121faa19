/*
 * Turns a failed model call into an ApiError and renders it as text. api_error_from_body settles a
 * 401 by status alone and otherwise lets read_api_error_body try the two known body shapes.
 */
#include "api/api_error.h"
#include "core/debug_text.h"

#include "api/json_reading.h"
#include "core/json.h"
#include "net/status_text.h"

namespace api {
namespace {

// A member given twice never gets here: the strict parser refuses the whole text, so neither
// shape fits.
const std::string* string_member(const core::Json& object, std::string_view key) {
  // The pointer refers into the given object, so callers copy the text before that object goes
  // away.
  const core::Json* member = json_reading::find(object, key);
  if (!member || !member->is_string()) return nullptr;
  return member->get_ptr<const std::string*>();
}

}  // namespace

std::string ApiError::display() const {
  if (const auto* v = get_if<Request>()) return "HTTP request failed: " + v->message;
  if (const auto* v = get_if<Api>()) return "API error: " + v->text;
  // With the other two alternatives ruled out, std::get cannot throw here.
  return std::get<NotSignedIn>(value).text;
}

std::string ApiError::debug() const {
  if (const auto* v = get_if<Request>()) return "Request(" + v->debug + ")";
  if (const auto* v = get_if<Api>()) return "Api(" + core::debug_quoted(v->text) + ")";
  return "NotSignedIn(" + core::debug_quoted(std::get<NotSignedIn>(value).text) + ")";
}

core::Result<ApiErrorBody> read_api_error_body(std::string_view text) {
  static constexpr std::string_view kNoVariant =
      "data did not match any variant of untagged enum ApiErrorBody";
  auto value = core::parse_json(text);
  if (!value) return core::fail(std::string(kNoVariant));
  // The nested shape is tried first: {"error":{"message":"a"},"message":"b"} yields "a" as
  // Anthropic. An error member without a string message falls through to the top-level one.
  if (const core::Json* error = json_reading::find(*value, "error")) {
    if (const std::string* message = string_member(*error, "message")) {
      return ApiErrorBody{ApiErrorBody::Shape::Anthropic, *message};
    }
  }
  if (const std::string* message = string_member(*value, "message")) {
    return ApiErrorBody{ApiErrorBody::Shape::Proxy, *message};
  }
  return core::fail(std::string(kNoVariant));
}

ApiError api_error_from_body(unsigned status, std::string_view body) {
  if (status == 401) return ApiError::NotSignedIn{std::string(kNotSignedInText)};
  auto parsed = read_api_error_body(body);
  if (parsed && parsed->shape == ApiErrorBody::Shape::Anthropic) {
    return ApiError::Api{parsed->message};
  }
  // A body that fits neither shape is shown raw. The status is put in front here, but not before
  // an Anthropic message, which is returned above as it stands.
  const std::string detail = parsed ? parsed->message : std::string(body);
  return ApiError::Api{"HTTP " + net::status_text(static_cast<int>(status)) + ": " + detail};
}

}  // namespace api
