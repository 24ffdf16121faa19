// Trading the sign-in's one-time code for the account token.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace backend {

class Backend;

inline constexpr std::string_view kExchangePath = "/api/computer/auth/exchange";
// The bound of the code exchange, from connecting to the end of the reply.
inline constexpr std::chrono::seconds kExchangeTimeout{30};

// The computer's name as the exchange reports it: the given name trimmed, or "Linux computer" when
// empty.
std::string device_name_from(std::string_view computer_name);

// Reads the exchange reply: an object with exactly one string "sessionToken" (other members
// ignored), or an array holding just the token.
std::expected<std::string, std::string> read_exchange_response(std::string_view body);

// POSTs {"code", "codeVerifier", "deviceName"} to the exchange endpoint without a bearer token
// and without a time-out; gives the account token, or the sign-in's error text.
boost::asio::awaitable<std::expected<std::string, std::string>> exchange_code(
    const Backend& backend, std::string code, std::string code_verifier, std::string device_name);

}  // namespace backend
