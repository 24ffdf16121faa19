// The backend's base address: built in, or taken from MARROWLIGHT_API_URL.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

inline constexpr std::string_view kDefaultApiUrl = "https://api.marrowlight.com";
inline constexpr const char* kApiUrlVariable = "MARROWLIGHT_API_URL";

// The base address for a value of MARROWLIGHT_API_URL: the built-in default when the variable is
// unset or empty, else the value trimmed of white space and stripped of every trailing "/". Any
// other value that is not an absolute http or https address with a host, without credentials and
// with a port (if any) from 1 to 65535, is an error naming the variable ("/", blanks and text that
// is not UTF-8 included): it never quietly becomes another address, which would receive the
// session's token. A plain "http" address is accepted only for a loopback host (127.0.0.0/8, ::1,
// localhost): anywhere else it would carry the account token in the clear, so the default is used
// and a line says why.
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
