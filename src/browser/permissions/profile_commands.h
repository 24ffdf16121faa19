// The front end's commands on the agent's Chrome profile: its status (does it exist, which sites
// hold cookies), opening it visibly, clearing one site's cookies and resetting it. All run on
// the runtime (files, SQLite and waits on its blocking pool), never on the thread that delivers
// the request: a wait for Chrome there would freeze the windows.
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

#include "bridge/command_registry.h"
#include "browser/agent_chrome.h"
#include "core/clock.h"
#include "core/json.h"
#include "platform/workspace.h"

namespace rt {
class Runtime;
}

namespace permissions {

inline constexpr std::string_view kChromeUnreachableText =
    "Marrowlight's Chrome is running but can't be reached, so its cookies were left as they are. "
    "Quit it and try again.";

struct BrowserProfileStatus {
  bool exists = false;
  std::string path;
  std::vector<std::string> sessions;

  bool operator==(const BrowserProfileStatus&) const = default;
  // {"exists", "path", "sessions"}, in that order.
  core::OrderedJson to_json() const;
};

// What `profile` holds: "exists" when anything is at its path, and the sites of its cookie
// database (none when it has no cookie file or the file cannot be read). Blocks (copies and reads
// the database).
BrowserProfileStatus browser_profile_status(const std::filesystem::path& profile);

struct ProfileCommandOptions {
  rt::Runtime* runtime = nullptr;  // the process-wide runtime when null
  core::Clock* clock = nullptr;    // paces the wait for a quitting Chrome; the real clock when null
  std::chrono::steady_clock::duration quit_limit = std::chrono::seconds(5);
  std::chrono::steady_clock::duration quit_poll = std::chrono::milliseconds(200);
  // Brings the opened profile's window to the front; none on a desktop that cannot.
  std::shared_ptr<platform::Workspace> desktop;
};

// Removes the cookies of `domain` and "." + `domain` from the current account's profile: through
// the agent's Chrome when it runs and is ours, refused (kChromeUnreachableText, the file left
// alone) when a Chrome runs on the profile that we cannot reach, else in the database file.
// A profile without a cookie file is success.
boost::asio::awaitable<std::expected<void, std::string>> clear_domain_cookies(
    std::shared_ptr<browser::AgentChrome> chrome, std::string domain,
    ProfileCommandOptions options);

// Asks the Chrome processes on the current account's profile to quit, waits (bounded) until
// they have exited, then deletes the profile folder. A missing folder is success.
boost::asio::awaitable<std::expected<void, std::string>> reset_browser_profile(
    ProfileCommandOptions options);

// get_browser_profile_status, open_browser_profile, open_browser_profile_url,
// clear_domain_cookies and reset_browser_profile.
void register_profile_commands(bridge::CommandRegistry& work,
                               std::shared_ptr<browser::AgentChrome> chrome,
                               ProfileCommandOptions options);

}  // namespace permissions
