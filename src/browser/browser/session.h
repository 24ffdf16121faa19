// The agent's browser as a run and the element tools see it: one DevTools session, the way to
// open one, and the slot that keeps it between runs. The stand-in answers that the browser is
// not available until the program has one.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "rt/mutex.h"

namespace browser {

class BrowserClient;

class BrowserSession {
 public:
  virtual ~BrowserSession() = default;
  virtual boost::asio::awaitable<std::expected<void, std::string>> ensure_agent_window() = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> set_window_visible(
      bool visible) = 0;
  virtual boost::asio::awaitable<void> begin_task() = 0;
  // The number of task tabs closed.
  virtual boost::asio::awaitable<std::expected<std::size_t, std::string>> end_task() = 0;
  // True when the session runs the agent's own Chrome rather than a user's browser.
  virtual bool is_own_chrome() const = 0;
  virtual std::optional<std::string> background_window_id() const = 0;
  // One "browser_navigate" call: the text for the model or the error's display text.
  virtual boost::asio::awaitable<std::expected<std::string, std::string>> execute_tool(
      std::string_view name, const core::Json& input) = 0;
  // The selected tab's screenshot for a failure shot (already at most 1280 pixels wide); none
  // for a blank tab or a failed capture.
  virtual boost::asio::awaitable<std::optional<std::string>> failure_frame() = 0;
  // The DevTools client behind the session, for the element tools' page driver; none for a
  // session that has no browser behind it.
  virtual BrowserClient* client() { return nullptr; }
};

class BrowserConnector {
 public:
  virtual ~BrowserConnector() = default;
  virtual boost::asio::awaitable<std::expected<std::unique_ptr<BrowserSession>, std::string>>
  connect(std::optional<std::string> background_window_id) = 0;
};

// The cached connection, kept between runs and shared with the element tools.
struct BrowserSlot {
  rt::AsyncMutex mutex;
  std::unique_ptr<BrowserSession> client;  // only touched under `mutex`
};

std::shared_ptr<BrowserConnector> unavailable_browser();

}  // namespace browser
