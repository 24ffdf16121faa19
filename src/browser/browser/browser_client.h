// The agent's live connection to one Chrome-family browser: its tabs, the tab the agent works
// in, the background window kept from task to task, and the tabs a task opened.
//
// A client talks to the browser through a session of its own on the browser target, so several
// clients can share one connection (the agent Chrome's pipe) without seeing each other's
// sessions; dropping a client detaches its sessions and leaves the connection to its owner.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browser/page_snapshot.h"
#include "core/clock.h"
#include "devtools/connection.h"
#include "platform/workspace.h"

namespace rt {
class Runtime;
}

namespace browser {

inline constexpr std::string_view kNoTabSelectedText =
    "No tab selected. List tabs and switch to one, or open a new tab.";
inline constexpr std::string_view kLastPageText = "cannot close the last open page";
// After "page N did not close: " when the page's beforeunload handler asks to confirm leaving.
inline constexpr std::string_view kHeldOpenText =
    "it asks to confirm leaving and stays open behind its \"Leave site?\" dialog; switch to it "
    "and answer with dialog \"accept\" to close it, or \"dismiss\" to keep it";
inline constexpr std::string_view kNoPagesText = "No pages open";

// `text` as a JavaScript string literal (JSON-encoded), for putting a value into a page script.
std::string script_literal(std::string_view text);

struct Page {
  std::string target_id;
  std::string url;
  std::string opener_id;  // empty when no other tab opened it
};

struct ClientOptions {
  core::Clock* clock = nullptr;  // sleeps and elapsed time of wait_for; the real clock when none
  // The desktop, through which the browser's window is brought to the front (found by the
  // browser's process id) and the user's app kept in front across a launch. None on a desktop
  // that cannot do either.
  std::shared_ptr<platform::Workspace> desktop;
  // Whose blocking pool the desktop's calls run on (they talk to the window manager); the
  // process-wide runtime when null.
  rt::Runtime* runtime = nullptr;
  // How long one evaluation of wait_for may take.
  std::chrono::steady_clock::duration eval_limit = std::chrono::seconds(2);
  // How long a navigation command is waited for before the page counts as still loading.
  std::chrono::steady_clock::duration navigate_limit = std::chrono::seconds(5);
  // Where the detach of a dropped client runs; the executor of open_on when none.
  boost::asio::any_io_executor executor;
};

class BrowserClient {
 public:
  // Attaches a new client to a browser over `connection`. `own_chrome` says the connection is
  // the agent's own Chrome (the one that runs on the agent profile). None when the browser does
  // not answer; the reason is logged.
  static boost::asio::awaitable<std::unique_ptr<BrowserClient>> open_on(
      std::shared_ptr<devtools::Connection> connection, bool own_chrome, ClientOptions options);
  // Connects to a browser's WebSocket endpoint within `timeout`, then open_on. Logs
  // "[browser] Connect timed out" or "[browser] Connect failed: <error>" and gives none.
  static boost::asio::awaitable<std::unique_ptr<BrowserClient>> open_connection(
      std::string endpoint, std::chrono::steady_clock::duration timeout, ClientOptions options);
  // Connects to a running browser's WebSocket endpoint and opens a client on it, the whole attach
  // within `limit`. Logs "[browser] Connect timed out" or "[browser] Connect failed: <error>"
  // and gives none.
  static boost::asio::awaitable<std::unique_ptr<BrowserClient>> attach_running(
      std::string endpoint, std::chrono::steady_clock::duration limit, bool own_chrome,
      ClientOptions options);

  BrowserClient(const BrowserClient&) = delete;
  BrowserClient& operator=(const BrowserClient&) = delete;
  ~BrowserClient();

  using Status = std::expected<void, std::string>;
  using Text = std::expected<std::string, std::string>;

  boost::asio::awaitable<Status> refresh_pages();
  // A new minimised background window on `url`, which becomes the agent tab.
  boost::asio::awaitable<Status> open_agent_window(std::string url);
  boost::asio::awaitable<Status> ensure_agent_window();
  // Reuses `target`, the background window of an earlier client of ours, as the agent's window
  // when it still exists and answers; false otherwise.
  boost::asio::awaitable<bool> reuse_window(std::string target);
  boost::asio::awaitable<void> begin_task();
  boost::asio::awaitable<std::expected<std::size_t, std::string>> end_task();
  boost::asio::awaitable<Text> select_page(std::size_t index);
  boost::asio::awaitable<Text> list_pages();
  boost::asio::awaitable<Text> close_page(std::size_t index);
  boost::asio::awaitable<Text> handle_dialog(bool accept, std::optional<std::string> prompt_text);
  boost::asio::awaitable<Text> wait_for(std::string text, std::chrono::milliseconds limit);
  boost::asio::awaitable<std::optional<std::int32_t>> browser_pid();
  // Moves the agent tab: type "url" (to `url`), "back", "forward" or "reload" (bypassing the
  // cache when `ignore_cache`). The text for the model, or the error.
  boost::asio::awaitable<Text> navigate_page(std::string type, std::optional<std::string> url,
                                             bool ignore_cache);
  // The tab the user sees: the first that is visible and focused, else the first visible one.
  boost::asio::awaitable<Text> visible_page();
  // Runs `expression` in the tab (a promise is awaited) and gives its value by value (null when
  // it has none); a thrown exception fails with "page script failed: " and its text.
  boost::asio::awaitable<std::expected<core::Json, std::string>> evaluate(
      const std::string& target_id, std::string expression,
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);
  boost::asio::awaitable<Status> set_window_visible(bool visible);

  const std::vector<Page>& pages() const { return pages_; }
  const std::optional<std::string>& agent_tab() const { return agent_tab_; }
  const std::optional<std::string>& window_target() const { return window_target_; }
  void set_window_target(std::optional<std::string> target) { window_target_ = std::move(target); }
  bool is_own_chrome() const { return own_chrome_; }
  bool is_connected() const { return browser_.connection()->is_open(); }
  // The agent tab while it is among the open pages.
  std::optional<std::string> selected_tab() const;
  // The element references handed out for the client's tabs; kept from one call to the next.
  PageRefs& refs() { return refs_; }
  core::Clock& clock() const { return *clock_; }
  // Attaches this client's session to the tab now, so that commands issued together afterwards
  // share it instead of each attaching one.
  boost::asio::awaitable<Status> attach_page(const std::string& target_id);
  // The events of the tab from now on, through this client's session on it.
  boost::asio::awaitable<std::expected<rt::Receiver<devtools::Event>, std::string>> page_events(
      const std::string& target_id);

  // A command to one tab, through this client's session on it (attached on first use).
  boost::asio::awaitable<std::expected<core::Json, devtools::Error>> page_call(
      const std::string& target_id, std::string method, core::Json params = core::Json::object(),
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);

  // A command to the browser itself, through this client's browser session.
  boost::asio::awaitable<std::expected<core::Json, devtools::Error>> browser_call(
      std::string method, core::Json params = core::Json::object()) {
    return browser_.call(std::move(method), std::move(params));
  }
  const std::shared_ptr<devtools::Connection>& connection() const { return browser_.connection(); }

  BrowserClient(devtools::Session browser, bool own_chrome, ClientOptions options);

 private:
  // The connection to `endpoint` within `timeout`; none (logged) when it cannot be had.
  static boost::asio::awaitable<std::shared_ptr<devtools::Connection>> connect_endpoint(
      std::string endpoint, std::chrono::steady_clock::duration timeout);
  boost::asio::awaitable<Status> make_agent_tab(const std::string& target_id);
  // `target` as the agent tab and the background window, when it exists and answers.
  boost::asio::awaitable<bool> take_window(std::string target);
  boost::asio::awaitable<std::expected<std::string, devtools::Error>> page_session(
      const std::string& target_id);
  const Page* find_page(const std::string& target_id) const;
  void forget_page(const std::string& target_id);

  devtools::Session browser_;
  bool own_chrome_ = false;
  ClientOptions options_;
  core::Clock* clock_ = nullptr;

  std::vector<Page> pages_;
  std::optional<std::string> agent_tab_;
  std::optional<std::string> window_target_;
  std::optional<std::int32_t> browser_pid_;
  std::map<std::string, std::string> page_sessions_;  // target id -> our session id
  // Who opened whom, remembered past the opener's own close.
  std::map<std::string, std::string> openers_;
  std::optional<std::set<std::string>> task_baseline_;
  // The tabs we made: the windows opened through this client and the background window an
  // earlier client opened, found again. Selecting a tab does not make it ours.
  std::set<std::string> own_tabs_;
  PageRefs refs_;
};

}  // namespace browser
