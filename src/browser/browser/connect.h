// Which browser the agent works in, and getting a client with the agent's window on it: a
// browser the user already runs with remote debugging first, then the agent's own Chrome
// (attached when running, restarted when running but unreachable, launched when not running).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/agent_chrome.h"
#include "browser/browser_client.h"

namespace browser {

inline constexpr std::string_view kDidNotQuitText =
    "Marrowlight's Chrome didn't quit. Quit it and try again.";
inline constexpr std::string_view kCouldNotConnectText =
    "Could not connect to Marrowlight's Chrome. Quit it and try again.";

// The user's Chrome-family profiles tried, in order, under $XDG_CONFIG_HOME.
inline constexpr std::string_view kUserProfiles[] = {"google-chrome", "google-chrome-beta",
                                                     "google-chrome-unstable", "chromium"};

// $XDG_CONFIG_HOME, else the home folder joined with ".config".
std::filesystem::path config_home();

struct ConnectOptions {
  std::chrono::steady_clock::duration user_attach_limit = std::chrono::seconds(20);
  std::chrono::steady_clock::duration agent_attach_limit = std::chrono::seconds(5);
  std::chrono::steady_clock::duration quit_limit = std::chrono::seconds(5);
  std::chrono::steady_clock::duration quit_poll = std::chrono::milliseconds(200);
  ClientOptions client;  // its clock also paces the wait for a quitting Chrome
};

class Connector {
 public:
  Connector(AgentChrome& chrome, ConnectOptions options)
      : chrome_(chrome), options_(std::move(options)) {}

  // A client attached to a browser with the agent's window, or the error that ended the
  // sequence. `window_target` is the background window of the client used before.
  boost::asio::awaitable<std::expected<std::unique_ptr<BrowserClient>, std::string>> connect(
      std::optional<std::string> window_target);

  // A client on `connection` with the agent's window: the remembered one when it still exists,
  // else a new minimised about:blank window. None when no window could be had (logged).
  boost::asio::awaitable<std::unique_ptr<BrowserClient>> attach(
      std::unique_ptr<BrowserClient> client, std::optional<std::string> window_target);

 private:
  boost::asio::awaitable<std::unique_ptr<BrowserClient>> attach_own(
      std::shared_ptr<devtools::Connection> connection, std::optional<std::string> window_target);
  boost::asio::awaitable<std::expected<std::unique_ptr<BrowserClient>, std::string>>
  launch_and_attach(std::filesystem::path profile);

  AgentChrome& chrome_;
  ConnectOptions options_;
};

}  // namespace browser
