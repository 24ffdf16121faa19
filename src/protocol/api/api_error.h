// The failure of a model call, and the shapes in which an error reply's body is read.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "backend/not_signed_in.h"
#include "core/error.h"

namespace api {

// Shown when a call needs the account token and none is held, or the backend rejected it.
inline constexpr std::string_view kNotSignedInText = backend::kNotSignedInText;

struct ApiError {
  // Sending the request or reading the reply stream failed in the HTTP client.
  struct Request {
    std::string message;  // the client error's own text
    std::string debug;    // the client error's own debug rendering
    bool operator==(const Request&) const = default;
  };
  // The backend or the model answered with an error.
  struct Api {
    std::string text;
    bool operator==(const Api&) const = default;
  };
  // The session is missing or was rejected; the text is shown as it is.
  struct NotSignedIn {
    std::string text;
    bool operator==(const NotSignedIn&) const = default;
  };
  using Value = std::variant<Request, Api, NotSignedIn>;

  Value value;

  ApiError(Request v) : value(std::move(v)) {}
  ApiError(Api v) : value(std::move(v)) {}
  ApiError(NotSignedIn v) : value(std::move(v)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool is_not_signed_in() const { return std::holds_alternative<NotSignedIn>(value); }

  // "HTTP request failed: …", "API error: …", or the not-signed-in text alone.
  std::string display() const;
  // `Api("…")`, `NotSignedIn("…")`, `Request(<client error debug>)`.
  std::string debug() const;

  bool operator==(const ApiError&) const = default;
};

// The body of an error reply: the Messages API's own error object, or the proxy's.
struct ApiErrorBody {
  enum class Shape { Anthropic, Proxy };
  Shape shape;
  std::string message;
  bool operator==(const ApiErrorBody&) const = default;
};

// Reads the whole reply text; "data did not match any variant of untagged enum ApiErrorBody" when
// neither shape fits.
core::Result<ApiErrorBody> read_api_error_body(std::string_view text);

// The error a non-success reply of the model proxy becomes. No I/O, no logging.
ApiError api_error_from_body(unsigned status, std::string_view body);

}  // namespace api
