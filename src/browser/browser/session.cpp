/*
 * Supplies a connector whose connect completes at once with the error text of core::unavailable,
 * so callers go down their ordinary failure path and no session is created.
 */
#include "browser/session.h"

#include "core/unavailable.h"

namespace browser {

namespace {

class UnavailableBrowser final : public BrowserConnector {
 public:
  boost::asio::awaitable<std::expected<std::unique_ptr<BrowserSession>, std::string>> connect(
      std::optional<std::string>) override {
    co_return std::unexpected(core::unavailable("the agent's browser"));
  }
};

}  // namespace

std::shared_ptr<BrowserConnector> unavailable_browser() {
  return std::make_shared<UnavailableBrowser>();
}

}  // namespace browser
