// The backend's base address: built in, or taken from MARROWLIGHT_API_URL.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

inline constexpr std::string_view kDefaultApiUrl = "https://api.marrowlight.com";
inline constexpr const char* kApiUrlVariable = "MARROWLIGHT_API_URL";

// The base address for a value of MARROWLIGHT_API_URL (none when unset): trimmed of white space,
// stripped of every trailing "/", and the built-in default when nothing is left or the value is
// not valid UTF-8. A value that is not an absolute http or https address with a host (and without
// credentials) is an error naming the variable: it never quietly becomes another address, which
// would receive the session's token. A plain "http" address is accepted only for a loopback host
// (127.0.0.0/8, ::1, localhost): anywhere else it would carry the account token in the clear, so
// the default is used and a line says why.
std::expected<std::string, std::string> resolve_base_url(
    std::optional<std::string_view> configured);

// The base address from the process environment; start-up stops on its error.
std::expected<std::string, std::string> base_url_from_environment();

// Start-up's check of the environment: the error of base_url_from_environment, without its line.
std::expected<void, std::string> check_api_url_environment();

// The session's base address: as base_url_from_environment, and for a value that is not an
// address, that value as given (trimmed), never another address.
std::string session_base_url();

}  // namespace backend
