// What the front end may ask the backend for through the pass-through command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace backend {

inline constexpr std::string_view kApiPrefix = "/api/computer/";

// True for a path under "/api/computer/" (case matters) that cannot climb out of it: no ".." and
// no "://" anywhere, and in the part before the query neither a backslash nor a percent escape of
// ".", "/" or "\" (a server that decodes before resolving would otherwise see "../"). Control
// characters and spaces, which would break the request line, are refused too.
bool is_allowed_api_path(std::string_view path);

// The method in upper case when it is an HTTP method token ("get" -> "GET"); none otherwise.
std::optional<std::string> parse_http_method(std::string_view method);

// The "body" of the command's reply: null for an empty text, the value when the whole text is
// one JSON value, the text itself as a string otherwise.
core::Json reply_body_value(const std::string& text);

}  // namespace backend
