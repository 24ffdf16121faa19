// The browser's side of the sign-in on the loopback listener: judging what the browser sent and
// the replies written back to it. Pure functions; the listener itself lives in signin_listener.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace backend {

struct CallbackParams {
  std::string code;
  std::string state;
  bool operator==(const CallbackParams&) const = default;
};

// The query of a "/callback" target, decoded as form parameters; none for another path or when
// "code" or "state" is missing. A later occurrence of a key replaces an earlier one and other
// keys are ignored.
std::optional<CallbackParams> parse_callback_target(std::string_view target);

// How much of a request the listener reads before judging it: up to the end of the header block,
// the peer closing its side, or this many bytes, whichever comes first.
inline constexpr std::size_t kMaxCallbackRequestBytes = 8192;
inline constexpr std::size_t kCallbackReadChunk = 1024;
// Whether the bytes read so far are enough to judge the request.
bool callback_request_complete(std::string_view received);

inline constexpr std::string_view kBadRequest = "400 Bad Request";
inline constexpr std::string_view kNotFound = "404 Not Found";

// What the request read on the listener asks for: an error page with the given status (the
// sign-in keeps waiting), or the callback.
using CallbackVerdict = std::variant<std::string_view, CallbackParams>;
CallbackVerdict judge_callback_request(std::string_view received);

// The page a browser sees when its request to the listener cannot be used.
extern const std::string_view kErrorPage;

// A whole HTTP/1.1 reply carrying the error page, with the given status ("400 Bad Request").
std::string error_page_reply(std::string_view status);

// Where the browser is sent at the end: base (trailing "/" removed) + "/home/computer?" + query.
inline constexpr std::string_view kWelcomeQuery = "welcome=1";
inline constexpr std::string_view kConnectErrorQuery = "connect_error=1";
std::string return_address(std::string_view base, std::string_view query);
// A whole HTTP/1.1 302 reply to the return address.
std::string redirect_reply(std::string_view base, std::string_view query);

// The web application's connect page with the listener's port, the state and the code challenge.
// Fails with the URL parser's text when the base address is not a usable URL.
std::expected<std::string, std::string> connect_address(std::string_view base, unsigned short port,
                                                        std::string_view state,
                                                        std::string_view challenge);

}  // namespace backend
