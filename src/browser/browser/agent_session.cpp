/*
 * Adapts a BrowserClient to the BrowserSession interface, and a Connector to BrowserConnector. A
 * connect call awaits the inner connector, hands its error text on unchanged, or wraps the new
 * client through as_session. From then on the session owns that client and forwards its calls to
 * it, keeping no other state.
 */
#include "browser/agent_session.h"

#include "browser/chrome_driver.h"
#include "browser/navigate_tool.h"

namespace browser {

namespace asio = boost::asio;

namespace {

class ClientSession final : public BrowserSession {
 public:
  explicit ClientSession(std::unique_ptr<BrowserClient> client) : client_(std::move(client)) {}

  asio::awaitable<std::expected<void, std::string>> ensure_agent_window() override {
    co_return co_await client_->ensure_agent_window();
  }
  asio::awaitable<std::expected<void, std::string>> set_window_visible(bool visible) override {
    co_return co_await client_->set_window_visible(visible);
  }
  asio::awaitable<void> begin_task() override { co_await client_->begin_task(); }
  asio::awaitable<std::expected<std::size_t, std::string>> end_task() override {
    co_return co_await client_->end_task();
  }
  bool is_own_chrome() const override { return client_->is_own_chrome(); }
  std::optional<std::string> background_window_id() const override {
    return client_->window_target();
  }
  // `name` and `input` are borrowed and the coroutine starts only when awaited, so the caller
  // keeps both, and this session, alive until it finishes.
  asio::awaitable<std::expected<std::string, std::string>> execute_tool(
      std::string_view name, const core::Json& input) override {
    auto executing = execute_browser_tool(*client_, name, input);
    co_return co_await std::move(executing);
  }
  asio::awaitable<std::optional<std::string>> failure_frame() override {
    // Qualified because the plain name would find this member, which takes no argument.
    auto shooting = ui::failure_frame(*client_);
    co_return co_await std::move(shooting);
  }
  // Borrowed: the pointer is valid only while this session lives.
  BrowserClient* client() override { return client_.get(); }

 private:
  std::unique_ptr<BrowserClient> client_;
};

class RunConnector final : public BrowserConnector {
 public:
  RunConnector(std::shared_ptr<AgentChrome> chrome, ConnectOptions options)
      : chrome_(std::move(chrome)), connector_(*chrome_, std::move(options)) {}

  asio::awaitable<std::expected<std::unique_ptr<BrowserSession>, std::string>> connect(
      std::optional<std::string> background_window_id) override {
    auto connected = co_await connector_.connect(std::move(background_window_id));
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    co_return as_session(std::move(*connected));
  }

 private:
  // Must stay declared before connector_, which is built from *chrome_: members are destroyed in
  // reverse order, so the shared AgentChrome outlives the connector using it.
  std::shared_ptr<AgentChrome> chrome_;
  browser::Connector connector_;
};

}  // namespace

std::shared_ptr<BrowserConnector> make_connector(std::shared_ptr<AgentChrome> chrome,
                                                 ConnectOptions options) {
  return std::make_shared<RunConnector>(std::move(chrome), std::move(options));
}

// `client` must not be null, since the session dereferences it without a check.
std::unique_ptr<BrowserSession> as_session(std::unique_ptr<BrowserClient> client) {
  return std::make_unique<ClientSession>(std::move(client));
}

}  // namespace browser
