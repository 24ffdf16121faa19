// Opening the agent's Chrome profile visibly, so the user can sign in to sites once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "browser/agent_chrome.h"

namespace browser {

inline constexpr std::string_view kNotWebAddressText =
    "Only http and https addresses can be opened";

// `url` when it is an absolute http(s) address; anything else (a "--switch", a file:, a
// javascript: address) would change what Chrome does, and is refused.
std::expected<std::string, std::string> checked_web_address(std::string_view url);

// Shows the agent profile in a normal window, on `url` when given: a new window of the agent's
// Chrome when it runs, else Chrome started on the profile with a window. Nothing waits for
// Chrome beyond its first answer.
boost::asio::awaitable<std::expected<void, std::string>> open_agent_profile(
    AgentChrome& chrome, std::optional<std::string> url);

}  // namespace browser
