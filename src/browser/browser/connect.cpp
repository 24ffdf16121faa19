#include "browser/connect.h"

#include <unistd.h>

#include <cstdlib>

#include "browser/agent_profile.h"
#include "browser/chrome_process.h"
#include "browser/front_app.h"
#include "browser/socket_owner.h"
#include "core/log.h"
#include "rt/blocking.h"
#include "rt/time.h"

namespace browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

rt::Runtime& runtime_of(const ClientOptions& options) {
  return options.runtime != nullptr ? *options.runtime : rt::Runtime::global();
}

asio::awaitable<FrontmostApp> capture_front(const ClientOptions& options) {
  if (!options.desktop) co_return FrontmostApp{};
  auto capturing = rt::blocking(
      runtime_of(options), [desktop = options.desktop] { return FrontmostApp::capture(*desktop); });
  co_return co_await std::move(capturing);
}

asio::awaitable<void> give_front_back(const ClientOptions& options, FrontmostApp front) {
  if (!options.desktop || !front.window) co_return;
  auto giving_back = rt::blocking(
      runtime_of(options), [desktop = options.desktop, front] { front.reactivate(*desktop); });
  co_await std::move(giving_back);
}

}  // namespace

fs::path config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  return home_dir() / ".config";
}

asio::awaitable<std::unique_ptr<BrowserClient>> Connector::attach(
    std::unique_ptr<BrowserClient> client, std::optional<std::string> window_target) {
  if (!client) co_return nullptr;
  if (window_target) {
    auto reusing = client->reuse_window(*window_target);
    if (co_await std::move(reusing)) {
      core::log("browser", "Reusing the background window");
      co_return client;
    }
  }
  std::string blank = "about:blank";
  auto opened = co_await client->open_agent_window(std::move(blank));
  if (!opened) {
    core::log("browser", "Could not open the background window: {}", opened.error());
    co_return nullptr;
  }
  client->set_window_target(client->agent_tab());
  co_return client;
}

asio::awaitable<std::unique_ptr<BrowserClient>> Connector::attach_own(
    std::shared_ptr<devtools::Connection> connection, std::optional<std::string> window_target) {
  auto opening = BrowserClient::open_on(std::move(connection), true, options_.client);
  auto opened = co_await rt::with_timeout(options_.agent_attach_limit, std::move(opening));
  if (!opened) {
    core::log("browser", "Connect timed out");
    co_return nullptr;
  }
  co_return co_await attach(std::move(*opened), std::move(window_target));
}

asio::awaitable<std::expected<std::unique_ptr<BrowserClient>, std::string>> Connector::connect(
    std::optional<std::string> window_target) {
  // 1. A browser the user already runs with remote debugging, on a port of this user's.
  // (Indexed: g++ 12 cannot take a range-for over an array inside a coroutine.)
  for (std::size_t i = 0; i < std::size(kUserProfiles); ++i) {
    const std::string_view name = kUserProfiles[i];
    const auto endpoint = devtools_endpoint_in(config_home() / name);
    if (!endpoint) continue;
    const auto port = endpoint_port(*endpoint);
    const PortHolder holder = port ? port_holder(*port, ::getuid()) : PortHolder::nobody;
    if (holder != PortHolder::this_user) {
      core::log("browser", "Not using the browser at {}: {}", *endpoint,
                holder == PortHolder::nobody ? kNobodyListens : kNotThisUsersPort);
      continue;
    }
    core::log("browser", "Trying the user's Chrome at {}", *endpoint);
    auto client = co_await BrowserClient::open_connection(*endpoint, options_.user_attach_limit,
                                                          options_.client);
    if (auto attached = co_await attach(std::move(client), window_target)) co_return attached;
  }

  // 2. The agent's own profile, private to this user.
  const fs::path profile = agent_profile_dir();
  if (auto adopted = adopt_legacy_profile(legacy_profile_dir(), profile); !adopted) {
    co_return std::unexpected(adopted.error().display());
  }
  if (auto made = create_private_dir(profile); !made) {
    co_return std::unexpected(
        std::move(made.error()).with_context(std::string(kCreateProfileContext)).display());
  }

  // 3. Our Chrome on it is running and holds our pipe.
  if (auto connection = chrome_.connection_for(profile)) {
    if (auto attached = co_await attach_own(std::move(connection), window_target)) {
      co_return attached;
    }
  }

  // 4. A Chrome on the profile that we cannot reach (left by an earlier run of the program, or
  // not answering) is asked to quit before a new one starts.
  core::Clock& clock =
      options_.client.clock != nullptr ? *options_.client.clock : core::real_clock();
  if (!chrome_pids_using_profile(profile).empty()) {
    core::log("browser", "Marrowlight's Chrome is running but unreachable; restarting it");
    quit_chrome_using_profile(profile);
    const auto since = clock.now();
    while (!chrome_pids_using_profile(profile).empty()) {
      if (clock.now() - since >= options_.quit_limit) {
        co_return std::unexpected(std::string(kDidNotQuitText));
      }
      co_await rt::sleep(clock, options_.quit_poll);
    }
  }

  // 5. Launch, and 6. attach with a new window (the remembered one belonged to the old Chrome).
  // The app in front now gets the front back afterwards, whatever the outcome: the new window
  // only appears with the attach, so the front is given back after it rather than after the
  // launch alone.
  auto capturing = capture_front(options_.client);
  const FrontmostApp front = co_await std::move(capturing);
  auto launched_and_attached = launch_and_attach(profile);
  auto outcome = co_await std::move(launched_and_attached);
  auto giving_back = give_front_back(options_.client, front);
  co_await std::move(giving_back);
  co_return outcome;
}

asio::awaitable<std::expected<std::unique_ptr<BrowserClient>, std::string>>
Connector::launch_and_attach(fs::path profile) {
  std::vector<std::string> extra;
  extra.emplace_back(kNoStartupWindowSwitch);
  auto launching = chrome_.launch(profile, std::move(extra));
  auto launched = co_await std::move(launching);
  if (!launched) co_return std::unexpected(std::move(launched.error()));
  // A Chrome that took the start over (it holds the profile) is not ours to drive.
  if (!launched->connection) co_return std::unexpected(std::string(kCouldNotConnectText));
  if (auto attached = co_await attach_own(std::move(launched->connection), std::nullopt))
    co_return attached;
  co_return std::unexpected(std::string(kCouldNotConnectText));
}

}  // namespace browser
