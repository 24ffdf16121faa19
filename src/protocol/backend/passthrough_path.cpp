/*
 * Checks what the front end asks to send to the backend and shapes what comes back. Path and
 * method are tested as text, without decoding or rewriting the path; the reply text becomes a JSON
 * value.
 */
#include "backend/passthrough_path.h"

#include "core/dynamic_json.h"

namespace backend {
namespace {

// The caller has already found the "%" at this position; only the two digits after it are
// compared, in either case, so "%2F" matches "2f".
bool is_hex_escape_of(std::string_view text, std::size_t at, std::string_view lower_hex) {
  if (at + 2 >= text.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(text[at + 1]) == lower_hex[0] && lower(text[at + 2]) == lower_hex[1];
}

// Percent escapes that decode to a character which changes how a path resolves.
bool has_encoded_separator(std::string_view path_part) {
  for (std::size_t i = 0; i + 2 < path_part.size(); ++i) {
    if (path_part[i] != '%') continue;
    if (is_hex_escape_of(path_part, i, "2e") || is_hex_escape_of(path_part, i, "2f") ||
        is_hex_escape_of(path_part, i, "5c")) {
      return true;
    }
  }
  return false;
}

// RFC 9110 token characters.
bool is_token_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool is_allowed_api_path(std::string_view path) {
  if (path.size() < kApiPrefix.size() || !path.starts_with(kApiPrefix)) return false;
  // This and the next test cover the query too: "?range=1..5" is refused.
  if (path.find("..") != std::string_view::npos) return false;
  if (path.find("://") != std::string_view::npos) return false;
  for (char c : path) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and be refused as control
    // characters.
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  // The tests below stop at the query or fragment, so "?next=a%2Fb" passes them. With neither
  // present, the whole path is taken.
  std::string_view path_part = path.substr(0, path.find_first_of("?#"));
  if (path_part.find('\\') != std::string_view::npos) return false;
  if (has_encoded_separator(path_part)) return false;
  return true;
}

// "get" becomes "GET"; an empty method or one with a space gives nothing.
std::optional<std::string> parse_http_method(std::string_view method) {
  if (method.empty()) return std::nullopt;
  std::string upper;
  upper.reserve(method.size());
  for (char c : method) {
    if (!is_token_char(c)) return std::nullopt;
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return upper;
}

core::Json reply_body_value(const std::string& text) {
  if (text.empty()) return nullptr;
  auto parsed = core::parse_dynamic_json(text);
  if (parsed) return std::move(*parsed);
  // Text that is not JSON is kept as a string.
  return text;
}

}  // namespace backend
