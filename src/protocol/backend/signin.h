// Signing in through the system browser: an authorization-code sign-in with a PKCE proof key and
// a loopback callback on 127.0.0.1, ending with the account token stored in the session.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/computer_name.h"

namespace bridge {
class EventSink;
}
namespace platform {
class Opener;
}

namespace backend {

class Backend;

inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out. Please try again.";

struct SignInOptions {
  // How long the browser has to come back to the listener.
  std::chrono::steady_clock::duration time_limit = std::chrono::seconds(600);
  // The computer's name, reported to the account's device list.
  std::function<std::string()> computer_name = platform::computer_name;
};

// Runs one sign-in attempt to its end: success once the token is stored (then "auth:changed"
// true is emitted), or the error text for the front end. The session changes only on success.
boost::asio::awaitable<std::expected<void, std::string>> sign_in(Backend& backend,
                                                                 bridge::EventSink& events,
                                                                 platform::Opener& opener,
                                                                 SignInOptions options = {});

}  // namespace backend
