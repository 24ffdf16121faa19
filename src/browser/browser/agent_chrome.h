// The one owner of the agent's own Chrome in the program: it starts Chrome on the agent profile
// with the DevTools channel on a pipe pair, so that only this process can drive it, and holds
// that pipe for as long as it lives. Clients (a run's browser client, the element tools' short
// client, the profile commands) attach to it as sessions of their own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devtools/connection.h"

namespace browser {

inline constexpr std::string_view kInstallChromeText =
    "Background mode needs Google Chrome. Install it from https://www.google.com/chrome/, or "
    "switch to Take over screen.";
inline constexpr std::string_view kNoRemoteDebuggingText =
    "Marrowlight's Chrome started without remote debugging. Quit the Chrome window using "
    "Marrowlight's profile and try again.";
inline constexpr std::string_view kNoStartupWindowSwitch = "--no-startup-window";

// The Chrome programs looked for on PATH, in this order.
inline constexpr std::string_view kChromePrograms[] = {"google-chrome-stable", "google-chrome",
                                                       "chromium", "chromium-browser"};

// The first of kChromePrograms found as an executable file in the folders of `path_list`
// (a PATH value).
std::optional<std::filesystem::path> find_chrome(std::string_view path_list);

// The process that `profile`'s lock names on this computer (Chrome's SingletonLock link,
// "<host>-<pid>"), alive or not; none without a lock or for another computer's.
std::optional<std::int32_t> profile_lock_pid(const std::filesystem::path& profile);
// That process while it is a Chrome running on `profile` (a main process of
// chrome_pids_using_profile), or none.
std::optional<std::int32_t> profile_lock_holder(const std::filesystem::path& profile);

// What a launch came to: our Chrome answering on its pipe, or, when Chrome handed the start to a
// Chrome already running on the profile and exited, no connection and that Chrome's pid.
struct Launched {
  std::shared_ptr<devtools::Connection> connection;
  std::optional<std::int32_t> handed_to;
};

struct AgentChromeOptions {
  // How long a launched Chrome may take to answer on its pipe.
  std::chrono::steady_clock::duration answer_limit = std::chrono::seconds(15);
  // PATH to search; this process's PATH when none.
  std::optional<std::string> path_list;
};

class AgentChrome {
 public:
  struct State;

  AgentChrome(boost::asio::any_io_executor executor, AgentChromeOptions options = {});
  // Closes the pipe; Chrome itself is asked to quit by quit_agent_chrome at exit.
  ~AgentChrome();
  AgentChrome(const AgentChrome&) = delete;
  AgentChrome& operator=(const AgentChrome&) = delete;

  // The open pipe connection of the Chrome this owner started on `profile`, or none.
  std::shared_ptr<devtools::Connection> connection_for(const std::filesystem::path& profile) const;
  // The process id of that Chrome while it runs.
  std::optional<std::int32_t> pid() const;

  // Starts Chrome directly (no shell) on `profile` with the agent's switches followed by
  // `extra`, detached in its own session, and waits only for its first answer on the pipe. A
  // Chrome that exits first ends the wait at once: with kInstallChromeText, unless it exited
  // normally while another live Chrome holds the profile, which then took the request (a
  // hand-off). The DevToolsActivePort of a profile that a live Chrome holds is never removed.
  boost::asio::awaitable<std::expected<Launched, std::string>> launch(
      std::filesystem::path profile, std::vector<std::string> extra);

 private:
  boost::asio::any_io_executor executor_;
  AgentChromeOptions options_;
  std::shared_ptr<State> state_;
};

}  // namespace browser
