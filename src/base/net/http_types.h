// Requests, responses and header lists shared by the HTTP client and the loopback server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Header fields in the order added; names compare without regard to ASCII case.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}

  void add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
  }
  // Replaces every field of that name with one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  // The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool iequals(std::string_view a, std::string_view b);

// Why a field cannot be sent, quoting no value (a value may be a credential): a name that is not
// an HTTP token (letters, digits and !#$%&'*+-.^_`|~), or a CR, LF or NUL in the value, which
// would end the field early and let the rest read as another field. Nothing when it can be sent.
std::optional<std::string> header_problem(std::string_view name, std::string_view value);
// The first problem among the fields.
std::optional<std::string> header_problem(const Headers& headers);

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://
  Headers headers;
  std::string body;
  // Covers the whole exchange: connecting, sending and reading the reply body (a streamed body
  // included). Without it the request waits as long as the peer keeps the connection.
  std::optional<std::chrono::steady_clock::duration> timeout;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;

  bool is_success() const { return status >= 200 && status <= 299; }
};

}  // namespace net
