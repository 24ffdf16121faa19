#include "browser/browser_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <limits>
#include <numeric>

#include "browser/together.h"
#include "core/log.h"
#include "rt/blocking.h"
#include "rt/time.h"

namespace browser {

namespace asio = boost::asio;
using core::Json;
using namespace std::chrono_literals;

namespace {

constexpr auto kWaitForPoll = std::chrono::milliseconds(100);
// How long a closed tab is given to go, and how often it is looked for.
constexpr auto kCloseLimit = std::chrono::seconds(2);
constexpr auto kClosePoll = std::chrono::milliseconds(50);
constexpr auto kVisibilityProbeLimit = std::chrono::milliseconds(500);
constexpr auto kVisibilityRetryLimit = std::chrono::milliseconds(2000);

std::string exception_text(const Json& details) {
  // The thrown value's description says more ("TypeError: x is not a function") than the
  // details' own text ("Uncaught").
  const Json exception = details.value("exception", Json::object());
  if (auto description = exception.find("description");
      description != exception.end() && description->is_string())
    return description->get<std::string>();
  return details.value("text", std::string("script error"));
}

std::string out_of_range(std::size_t index, std::size_t count) {
  return fmt::format("page index {} out of range (0..{})", index, count);
}

std::unexpected<std::string> failed(const devtools::Error& error) {
  return std::unexpected(error.display());
}

core::Clock& clock_or_real(core::Clock* clock) {
  return clock != nullptr ? *clock : core::real_clock();
}

}  // namespace

std::string script_literal(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

BrowserClient::BrowserClient(devtools::Session browser, bool own_chrome, ClientOptions options)
    : browser_(std::move(browser)),
      own_chrome_(own_chrome),
      options_(std::move(options)),
      clock_(&clock_or_real(options_.clock)) {}

BrowserClient::~BrowserClient() {
  // The connection may be shared (the agent Chrome's pipe): leave it open, detach our session
  // and with it every tab session attached through it.
  if (!browser_.connection()->is_open()) return;
  auto executor = options_.executor;
  if (!executor) return;
  asio::co_spawn(executor, devtools::detach(browser_), asio::detached);
}

asio::awaitable<std::unique_ptr<BrowserClient>> BrowserClient::open_on(
    std::shared_ptr<devtools::Connection> connection, bool own_chrome, ClientOptions options) {
  auto session = co_await devtools::attach_to_browser(connection);
  if (!session) {
    core::log("browser", "Connect failed: {}", session.error().display());
    co_return nullptr;
  }
  if (!options.executor) options.executor = co_await asio::this_coro::executor;
  auto client =
      std::make_unique<BrowserClient>(std::move(*session), own_chrome, std::move(options));
  // Tabs that were open before we came are pages like any other; the outcome does not matter.
  Json discover = {{"discover", true}};
  // Every argument named: g++ 12 may destroy a temporary made in a co_await expression twice.
  std::string discover_method = "Target.setDiscoverTargets";
  (void)co_await client->browser_.call(std::move(discover_method), std::move(discover));
  (void)co_await client->refresh_pages();
  co_return client;
}

asio::awaitable<std::shared_ptr<devtools::Connection>> BrowserClient::connect_endpoint(
    std::string endpoint, std::chrono::steady_clock::duration timeout) {
  // The connection's own deadline covers the TCP connect and the handshake. It is not raced
  // against a timer of ours as well: cancelling the connect while it ends on its own strand at
  // the same moment is a use-after-free in Boost 1.81's co_spawn.
  auto connecting = devtools::Connection::connect_websocket(std::move(endpoint), timeout, {});
  auto connected = co_await std::move(connecting);
  if (!connected && connected.error().kind == devtools::ErrorKind::timed_out) {
    core::log("browser", "Connect timed out");
    co_return nullptr;
  }
  if (!connected) {
    core::log("browser", "Connect failed: {}", connected.error().display());
    co_return nullptr;
  }
  co_return std::move(*connected);
}

asio::awaitable<std::unique_ptr<BrowserClient>> BrowserClient::open_connection(
    std::string endpoint, std::chrono::steady_clock::duration timeout, ClientOptions options) {
  auto connecting = connect_endpoint(std::move(endpoint), timeout);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return nullptr;
  co_return co_await open_on(std::move(connection), false, std::move(options));
}

asio::awaitable<std::unique_ptr<BrowserClient>> BrowserClient::attach_running(
    std::string endpoint, std::chrono::steady_clock::duration limit, bool own_chrome,
    ClientOptions options) {
  const auto began = std::chrono::steady_clock::now();
  auto connecting = connect_endpoint(std::move(endpoint), limit);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return nullptr;
  // A browser that takes the connection but does not answer is bounded by what is left.
  const auto left = limit - (std::chrono::steady_clock::now() - began);
  auto opening = open_on(std::move(connection), own_chrome, std::move(options));
  const auto bound = std::max(left, decltype(left)::zero());
  auto opened = co_await rt::with_timeout(bound, std::move(opening));
  if (!opened) {
    core::log("browser", "Connect timed out");
    co_return nullptr;
  }
  co_return std::move(*opened);
}

const Page* BrowserClient::find_page(const std::string& target_id) const {
  for (const auto& page : pages_) {
    if (page.target_id == target_id) return &page;
  }
  return nullptr;
}

std::optional<std::string> BrowserClient::selected_tab() const {
  if (agent_tab_ && find_page(*agent_tab_) != nullptr) return agent_tab_;
  return std::nullopt;
}

void BrowserClient::forget_page(const std::string& target_id) {
  std::erase_if(pages_, [&](const Page& page) { return page.target_id == target_id; });
  page_sessions_.erase(target_id);
}

asio::awaitable<BrowserClient::Status> BrowserClient::refresh_pages() {
  std::string method = "Target.getTargets";
  Json params = Json::object();
  auto reply = co_await browser_.call(std::move(method), std::move(params));
  if (!reply) co_return failed(reply.error());
  std::vector<Page> pages;
  for (const auto& info : reply->value("targetInfos", Json::array())) {
    if (info.value("type", "") != "page") continue;
    Page page{info.value("targetId", ""), info.value("url", ""), info.value("openerId", "")};
    if (!page.opener_id.empty()) openers_[page.target_id] = page.opener_id;
    pages.push_back(std::move(page));
  }
  pages_ = std::move(pages);
  std::erase_if(page_sessions_,
                [&](const auto& entry) { return find_page(entry.first) == nullptr; });
  if (agent_tab_ && find_page(*agent_tab_) == nullptr) agent_tab_.reset();
  co_return Status();
}

asio::awaitable<std::expected<std::string, devtools::Error>> BrowserClient::page_session(
    const std::string& target_id) {
  if (auto it = page_sessions_.find(target_id); it != page_sessions_.end()) co_return it->second;
  Json params = {{"flatten", true}, {"targetId", target_id}};
  std::string method = "Target.attachToTarget";
  auto reply = co_await browser_.call(std::move(method), std::move(params));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::string session_id = reply->value("sessionId", "");
  page_sessions_[target_id] = session_id;
  co_return session_id;
}

asio::awaitable<std::expected<Json, devtools::Error>> BrowserClient::page_call(
    const std::string& target_id, std::string method, Json params,
    std::optional<std::chrono::steady_clock::duration> timeout) {
  auto session_id = co_await page_session(target_id);
  if (!session_id) co_return std::unexpected(std::move(session_id.error()));
  co_return co_await browser_.connection()->call(std::move(method), std::move(params), *session_id,
                                                 timeout);
}

asio::awaitable<BrowserClient::Status> BrowserClient::make_agent_tab(const std::string& target_id) {
  // The tab behaves as focused while its window is minimised or behind others, and its dialogs
  // come to us (the Page domain) instead of waiting for a user who cannot see them.
  Json focus = {{"enabled", true}};
  std::string focus_method = "Emulation.setFocusEmulationEnabled";
  auto focused = co_await page_call(target_id, std::move(focus_method), std::move(focus));
  if (!focused) co_return failed(focused.error());
  std::string enable_method = "Page.enable";
  Json no_params = Json::object();
  auto enabled = co_await page_call(target_id, std::move(enable_method), std::move(no_params));
  if (!enabled) co_return failed(enabled.error());
  agent_tab_ = target_id;
  co_return Status();
}

asio::awaitable<BrowserClient::Status> BrowserClient::open_agent_window(std::string url) {
  Json params = {
      {"background", true}, {"newWindow", true}, {"url", url}, {"windowState", "minimized"}};
  std::string method = "Target.createTarget";
  auto created = co_await browser_.call(std::move(method), std::move(params));
  if (!created) co_return failed(created.error());
  const std::string target_id = created->value("targetId", "");
  // Ours, whatever becomes of the commands below: end_task may close it.
  own_tabs_.insert(target_id);
  auto made = co_await make_agent_tab(target_id);
  if (!made) co_return made;
  if (find_page(target_id) == nullptr) pages_.push_back(Page{target_id, url, {}});
  co_return Status();
}

asio::awaitable<bool> BrowserClient::take_window(std::string target) {
  if (find_page(target) == nullptr) co_return false;
  auto made = co_await make_agent_tab(target);
  if (!made) co_return false;
  window_target_ = target;
  co_return true;
}

asio::awaitable<bool> BrowserClient::reuse_window(std::string target) {
  auto taking = take_window(target);
  if (!co_await std::move(taking)) co_return false;
  // The background window an earlier client of ours opened.
  own_tabs_.insert(target);
  co_return true;
}

asio::awaitable<BrowserClient::Status> BrowserClient::ensure_agent_window() {
  auto refreshed = co_await refresh_pages();
  if (!refreshed) co_return refreshed;
  // The agent tab may be a tab of the user's that a task selected: it becomes the window, but
  // it stays the user's.
  const std::optional<std::string> wanted = agent_tab_ ? agent_tab_ : window_target_;
  if (wanted) {
    auto taking = take_window(*wanted);
    if (co_await std::move(taking)) co_return Status();
  }
  std::string blank = "about:blank";
  auto opened = co_await open_agent_window(std::move(blank));
  if (!opened) co_return opened;
  if (agent_tab_) window_target_ = agent_tab_;
  co_return Status();
}

asio::awaitable<void> BrowserClient::begin_task() {
  auto refreshed = co_await refresh_pages();
  if (!refreshed) co_return;
  std::set<std::string> baseline;
  for (const auto& page : pages_)
    baseline.insert(page.target_id);
  task_baseline_ = std::move(baseline);
}

asio::awaitable<std::expected<std::size_t, std::string>> BrowserClient::end_task() {
  auto baseline = std::exchange(task_baseline_, std::nullopt);
  if (!baseline) co_return 0;
  auto refreshed = co_await refresh_pages();
  if (!refreshed) co_return std::unexpected(refreshed.error());
  // A new tab is the task's when we made it or its chain of openers leads to a tab we made
  // before reaching one that was already open: a tab the user opened, from scratch or from one
  // of their own tabs (even one the task selected), stays with whatever they typed into it.
  auto belongs_to_task = [&](const std::string& target_id) {
    std::string current = target_id;
    for (std::size_t hops = 0; hops <= openers_.size() && !current.empty(); ++hops) {
      if (own_tabs_.contains(current)) return true;
      if (baseline->contains(current)) return false;
      auto it = openers_.find(current);
      current = it == openers_.end() ? std::string() : it->second;
    }
    return false;
  };
  std::vector<std::string> to_close;
  for (const auto& page : pages_) {
    if (baseline->contains(page.target_id) || page.target_id == window_target_) continue;
    if (belongs_to_task(page.target_id)) to_close.push_back(page.target_id);
  }
  for (const auto& target_id : to_close) {
    // Target.closeTarget, not Page.close: the latter runs beforeunload handlers and can leave
    // the tab open behind a "Leave site?" dialog while reporting it closed.
    Json params = {{"targetId", target_id}};
    std::string method = "Target.closeTarget";
    auto closed = co_await browser_.call(std::move(method), std::move(params));
    if (!closed) core::log("browser", "Could not close a task tab: {}", closed.error().display());
    forget_page(target_id);
  }
  if (agent_tab_ && std::ranges::find(to_close, *agent_tab_) != to_close.end()) {
    agent_tab_ = window_target_;
  }
  co_return to_close.size();
}

asio::awaitable<BrowserClient::Text> BrowserClient::select_page(std::size_t index) {
  auto refreshed = co_await refresh_pages();
  if (!refreshed) co_return std::unexpected(refreshed.error());
  if (index >= pages_.size()) co_return std::unexpected(out_of_range(index, pages_.size()));
  auto made = co_await make_agent_tab(pages_[index].target_id);
  if (!made) co_return std::unexpected(made.error());
  co_return fmt::format("Selected page {}", index);
}

asio::awaitable<BrowserClient::Text> BrowserClient::list_pages() {
  auto refreshed = co_await refresh_pages();
  if (!refreshed) co_return std::unexpected(refreshed.error());
  if (pages_.empty()) co_return std::string(kNoPagesText);
  std::string lines;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    Json params = {{"targetId", pages_[i].target_id}};
    std::string method = "Target.getTargetInfo";
    auto info = co_await browser_.call(std::move(method), std::move(params));
    if (!info) co_return failed(info.error());
    const std::string url = info->value("targetInfo", Json::object()).value("url", "");
    const bool selected = agent_tab_ == pages_[i].target_id;
    lines += fmt::format("{}: {}{}\n", i, url, selected ? " [selected]" : "");
  }
  co_return lines;
}

asio::awaitable<BrowserClient::Text> BrowserClient::close_page(std::size_t index) {
  auto refreshed = co_await refresh_pages();
  if (!refreshed) co_return std::unexpected(refreshed.error());
  if (pages_.size() < 2) co_return std::unexpected(std::string(kLastPageText));
  if (index >= pages_.size()) co_return std::unexpected(out_of_range(index, pages_.size()));
  const std::string target_id = pages_[index].target_id;
  // Page.close closes the tab as a user would, running its beforeunload handlers: a page with
  // unsaved input may ask to confirm leaving, and then stays open behind its dialog until the
  // dialog is answered. Its dialogs reach us through the Page domain.
  auto subscribing = page_events(target_id);
  auto events = co_await std::move(subscribing);
  if (!events) co_return std::unexpected(events.error());
  std::string enable_method = "Page.enable";
  auto enabling = page_call(target_id, std::move(enable_method), Json::object());
  if (auto enabled = co_await std::move(enabling); !enabled) co_return failed(enabled.error());
  std::string close_method = "Page.close";
  auto closing = page_call(target_id, std::move(close_method), Json::object());
  if (auto closed = co_await std::move(closing); !closed) co_return failed(closed.error());
  const auto deadline = clock_->now() + kCloseLimit;
  for (;;) {
    while (auto event = events->try_receive()) {
      if (event->method == "Page.javascriptDialogOpening" &&
          event->params.value("type", "") == "beforeunload")
        co_return std::unexpected(fmt::format("page {} did not close: ", index) +
                                  std::string(kHeldOpenText));
    }
    Json info = {{"targetId", target_id}};
    std::string info_method = "Target.getTargetInfo";
    auto asking = browser_.call(std::move(info_method), std::move(info));
    auto still = co_await std::move(asking);
    // The browser no longer knows the target: it closed. A lost connection says nothing.
    if (!still && still.error().kind == devtools::ErrorKind::remote) break;
    if (!still) co_return failed(still.error());
    if (clock_->now() >= deadline)
      co_return std::unexpected(fmt::format("page {} did not close", index));
    auto pausing = rt::sleep(*clock_, kClosePoll);
    co_await std::move(pausing);
  }
  forget_page(target_id);
  if (agent_tab_ == target_id) agent_tab_.reset();
  co_return fmt::format("Closed page {}", index);
}

asio::awaitable<BrowserClient::Text> BrowserClient::handle_dialog(
    bool accept, std::optional<std::string> prompt_text) {
  const auto tab = selected_tab();
  if (!tab) co_return std::unexpected(std::string(kNoTabSelectedText));
  Json params = {{"accept", accept}};
  if (prompt_text) params["promptText"] = *prompt_text;
  std::string method = "Page.handleJavaScriptDialog";
  auto answered = co_await page_call(*tab, std::move(method), std::move(params));
  if (!answered) co_return failed(answered.error());
  co_return fmt::format("Successfully {} dialog", accept ? "accepted" : "dismissed");
}

asio::awaitable<BrowserClient::Text> BrowserClient::wait_for(std::string text,
                                                             std::chrono::milliseconds limit) {
  const auto start = clock_->now();
  const auto tab = selected_tab();
  if (!tab) co_return std::unexpected(std::string(kNoTabSelectedText));
  // The text goes in as a JSON string literal: a quote, a backslash or a line break in it cannot
  // end the literal early or break the script.
  const std::string expression =
      "document.body && document.body.innerText.includes(" + script_literal(text) + ")";
  for (;;) {
    // The limit is tested before each attempt, so a limit of 0 fails before the first one.
    const auto elapsed = clock_->now() - start;
    if (limit.count() == 0 || elapsed > limit) {
      co_return std::unexpected("timeout waiting for text: " + text);
    }
    Json params = {{"expression", expression}, {"returnByValue", true}};
    std::string method = "Runtime.evaluate";
    auto evaluated =
        co_await page_call(*tab, std::move(method), std::move(params), options_.eval_limit);
    if (!evaluated) {
      if (evaluated.error().kind == devtools::ErrorKind::timed_out) {
        core::log("browser", "wait_for eval timed out");
      } else {
        core::log("browser", "wait_for eval error: {}", evaluated.error().display());
      }
    } else {
      const Json value = evaluated->value("result", Json::object()).value("value", Json());
      if (value.is_boolean() && value.get<bool>()) {
        co_return "Element with text \"" + text + "\" found";
      }
    }
    co_await rt::sleep(*clock_, kWaitForPoll);
  }
}

asio::awaitable<std::optional<std::int32_t>> BrowserClient::browser_pid() {
  if (browser_pid_) co_return browser_pid_;
  std::string method = "SystemInfo.getProcessInfo";
  Json params = Json::object();
  auto reply = co_await browser_.call(std::move(method), std::move(params));
  if (!reply) co_return std::nullopt;
  for (const auto& process : reply->value("processInfo", Json::array())) {
    if (process.value("type", "") != "browser") continue;
    const auto id = process.value("id", std::int64_t{-1});
    if (id <= 0 || id > std::numeric_limits<std::int32_t>::max()) co_return std::nullopt;
    browser_pid_ = static_cast<std::int32_t>(id);
    co_return browser_pid_;
  }
  co_return std::nullopt;
}

asio::awaitable<BrowserClient::Status> BrowserClient::set_window_visible(bool visible) {
  auto ensured = co_await ensure_agent_window();
  if (!ensured) co_return ensured;
  const auto tab = selected_tab();
  if (!tab) co_return std::unexpected(std::string(kNoTabSelectedText));
  Json target = {{"targetId", *tab}};
  std::string window_method = "Browser.getWindowForTarget";
  auto window = co_await browser_.call(std::move(window_method), std::move(target));
  if (!window) co_return failed(window.error());
  Json bounds = {{"bounds", {{"windowState", visible ? "normal" : "minimized"}}},
                 {"windowId", window->value("windowId", 0)}};
  std::string bounds_method = "Browser.setWindowBounds";
  auto set = co_await browser_.call(std::move(bounds_method), std::move(bounds));
  if (!set) co_return failed(set.error());
  if (!visible) co_return Status();
  std::string front_method = "Page.bringToFront";
  Json no_params = Json::object();
  auto front = co_await page_call(*tab, std::move(front_method), std::move(no_params));
  if (!front) co_return failed(front.error());
  auto pid = co_await browser_pid();
  if (pid && options_.desktop) {
    auto activating = rt::blocking(
        options_.runtime != nullptr ? *options_.runtime : rt::Runtime::global(),
        [desktop = options_.desktop, pid = *pid] { return desktop->activate(pid, std::nullopt); });
    if (!co_await std::move(activating)) {
      core::log("browser", "Could not bring Chrome's window (pid {}) to the front", *pid);
    }
  }
  co_return Status();
}

asio::awaitable<BrowserClient::Status> BrowserClient::attach_page(const std::string& target_id) {
  auto session = co_await page_session(target_id);
  if (!session) co_return failed(session.error());
  co_return Status();
}

asio::awaitable<std::expected<rt::Receiver<devtools::Event>, std::string>>
BrowserClient::page_events(const std::string& target_id) {
  auto session = co_await page_session(target_id);
  if (!session) co_return failed(session.error());
  co_return browser_.connection()->subscribe(*session);
}

asio::awaitable<std::expected<Json, std::string>> BrowserClient::evaluate(
    const std::string& target_id, std::string expression,
    std::optional<std::chrono::steady_clock::duration> timeout) {
  Json params = {
      {"expression", std::move(expression)}, {"returnByValue", true}, {"awaitPromise", true}};
  auto evaluating = page_call(target_id, "Runtime.evaluate", std::move(params), timeout);
  auto reply = co_await std::move(evaluating);
  if (!reply) co_return failed(reply.error());
  if (auto details = reply->find("exceptionDetails"); details != reply->end()) {
    co_return std::unexpected("page script failed: " + exception_text(*details));
  }
  co_return reply->value("result", Json::object()).value("value", Json());
}

asio::awaitable<BrowserClient::Text> BrowserClient::navigate_page(std::string type,
                                                                  std::optional<std::string> url,
                                                                  bool ignore_cache) {
  const auto tab = selected_tab();
  if (!tab) co_return std::unexpected(std::string(kNoTabSelectedText));
  if (type == "url") {
    if (!url) co_return std::unexpected(std::string("url required for type=url"));
    Json params = {{"url", *url}};
    auto navigating = page_call(*tab, "Page.navigate", std::move(params), options_.navigate_limit);
    auto reply = co_await std::move(navigating);
    if (!reply && reply.error().kind == devtools::ErrorKind::timed_out) {
      co_return "Navigating to " + *url + " (page still loading, use ui_snapshot to check)";
    }
    if (!reply) co_return std::unexpected("Navigation failed: " + reply.error().display());
    // An unreachable host is a normal reply that names the network error.
    if (auto error = reply->find("errorText");
        error != reply->end() && error->is_string() && !error->get<std::string>().empty()) {
      co_return std::unexpected("Navigation failed: " + error->get<std::string>());
    }
    co_return "Navigated to " + *url;
  }
  if (type == "back" || type == "forward") {
    auto moving = evaluate(*tab, type == "back" ? "history.back()" : "history.forward()");
    auto moved = co_await std::move(moving);
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    co_return type == "back" ? std::string("Successfully navigated back")
                             : std::string("Successfully navigated forward");
  }
  if (type == "reload") {
    Json params = {{"ignoreCache", ignore_cache}};
    auto reloading = page_call(*tab, "Page.reload", std::move(params));
    auto reloaded = co_await std::move(reloading);
    if (!reloaded) co_return failed(reloaded.error());
    co_return std::string("Successfully reloaded page");
  }
  co_return std::unexpected("unknown navigation type: " + type);
}

asio::awaitable<BrowserClient::Text> BrowserClient::visible_page() {
  auto refreshed = co_await refresh_pages();
  if (!refreshed) co_return std::unexpected(refreshed.error());
  // Every tab is asked at once, its session attached as part of its probe: the whole answer
  // takes about one probe's bound however many tabs are open, and a tab that does not answer in
  // time has no state.
  std::vector<std::string> targets;
  std::vector<std::string> sessions;  // ours on each tab, known before or attached by its probe
  for (const auto& page : pages_) {
    targets.push_back(page.target_id);
    const auto known = page_sessions_.find(page.target_id);
    sessions.push_back(known != page_sessions_.end() ? known->second : std::string());
  }
  std::vector<std::optional<std::string>> states(targets.size());
  // A tab in a minimised window still says "visible" (and, with focus emulation on, focused) in
  // Chrome on X11: the agent's background window would pass for the tab on screen. Its window
  // is asked alongside, under the same bound.
  std::vector<char> minimised(targets.size(), 0);
  auto probe = [this](std::string target, std::string& session, std::optional<std::string>& out,
                      std::chrono::steady_clock::time_point deadline) -> asio::awaitable<void> {
    if (session.empty()) {
      Json params = {{"flatten", true}, {"targetId", std::move(target)}};
      std::string method = "Target.attachToTarget";
      const std::optional<std::chrono::steady_clock::duration> limit =
          deadline - std::chrono::steady_clock::now();
      auto attached = co_await browser_.call(std::move(method), std::move(params), limit);
      if (!attached) co_return;
      session = attached->value("sessionId", "");
      if (session.empty()) co_return;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return;
    Json params = {{"expression", "document.visibilityState + ':' + document.hasFocus()"},
                   {"returnByValue", true}};
    std::string method = "Runtime.evaluate";
    const std::optional<std::chrono::steady_clock::duration> limit = left;
    auto evaluated =
        co_await browser_.connection()->call(std::move(method), std::move(params), session, limit);
    if (!evaluated || evaluated->contains("exceptionDetails")) co_return;
    const Json value = evaluated->value("result", Json::object()).value("value", Json());
    if (value.is_string()) out = value.get<std::string>();
  };
  auto window_probe = [this](std::string target, char& out,
                             std::chrono::steady_clock::duration bound) -> asio::awaitable<void> {
    Json params = {{"targetId", std::move(target)}};
    std::string method = "Browser.getWindowForTarget";
    const std::optional<std::chrono::steady_clock::duration> limit = bound;
    auto window = co_await browser_.call(std::move(method), std::move(params), limit);
    if (!window) co_return;
    const Json bounds = window->value("bounds", Json::object());
    out = bounds.value("windowState", std::string()) == "minimized";
  };
  auto ask = [&](const std::vector<std::size_t>& which, std::chrono::steady_clock::duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<asio::awaitable<void>> probes;
    for (const std::size_t i : which) {
      probes.push_back(probe(targets[i], sessions[i], states[i], deadline));
      probes.push_back(window_probe(targets[i], minimised[i], bound));
    }
    return together(std::move(probes));
  };
  auto shown = [&]() -> std::optional<std::string> {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (!minimised[i] && states[i] == "visible:true") return targets[i];
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (!minimised[i] && states[i] && states[i]->starts_with("visible")) return targets[i];
    }
    return std::nullopt;
  };

  std::vector<std::size_t> all(targets.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  co_await ask(all, kVisibilityProbeLimit);
  auto found = shown();
  // On a loaded machine the tab on screen can miss the first bound (its renderer busy or slow to
  // be scheduled); "no visible tab" would then be wrong. The tabs that gave no answer are asked
  // once more, longer, before that answer is given.
  if (!found) {
    std::vector<std::size_t> silent;
    for (const std::size_t i : all) {
      if (!states[i]) silent.push_back(i);
    }
    if (!silent.empty()) {
      co_await ask(silent, kVisibilityRetryLimit);
      found = shown();
    }
  }
  // The sessions attached on the way serve the page driver's calls that follow.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!sessions[i].empty()) page_sessions_.emplace(targets[i], sessions[i]);
  }
  if (found) co_return *found;
  co_return std::unexpected(std::string("no visible Chrome tab"));
}

}  // namespace browser
