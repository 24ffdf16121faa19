/*
 * Gets a window of the agent's profile on screen by one of two routes: a new target over an
 * existing DevTools connection, or a Chrome launch when there is no connection or the call fails.
 * The address check and the folder preparation come first and end the work on error, so Chrome
 * isn't reached with a refused address.
 */
#include "browser/open_profile.h"

#include <boost/url/parse.hpp>

#include "browser/agent_profile.h"
#include "browser/chrome_process.h"

namespace browser {

namespace asio = boost::asio;

std::expected<std::string, std::string> checked_web_address(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") ||
      parsed->host().empty()) {
    return std::unexpected(std::string(kNotWebAddressText));
  }
  // The text goes back as given, not re-serialised from the parsed form.
  return std::string(url);
}

asio::awaitable<std::expected<void, std::string>> open_agent_profile(
    AgentChrome& chrome, std::optional<std::string> url) {
  if (url) {
    auto checked = checked_web_address(*url);
    if (!checked) co_return std::unexpected(checked.error());
  }
  const auto profile = agent_profile_dir();
  // Adoption runs before the folder is created, so on a first run it doesn't find an empty one
  // made here.
  if (auto adopted = adopt_legacy_profile(legacy_profile_dir(), profile); !adopted) {
    co_return std::unexpected(adopted.error().display());
  }
  if (auto made = create_private_dir(profile); !made) {
    co_return std::unexpected(made.error().display());
  }
  if (auto connection = chrome.connection_for(profile)) {
    core::Json params = {{"newWindow", true}, {"url", url.value_or("about:blank")}};
    std::string method = "Target.createTarget";
    std::string browser_session;
    auto created = co_await connection->call(std::move(method), std::move(params),
                                             std::move(browser_session), std::nullopt);
    // A failed call isn't reported: control falls through to the launch below.
    if (created) co_return std::expected<void, std::string>();
  }
  // Not ours, or not answering: Chrome itself hands a second start on the same profile to a
  // running instance, which opens the window there.
  std::vector<std::string> extra;
  if (url) extra.push_back(*url);
  auto launching = chrome.launch(profile, std::move(extra));
  auto launched = co_await std::move(launching);
  if (!launched) co_return std::unexpected(std::move(launched.error()));
  co_return std::expected<void, std::string>();
}

}  // namespace browser
