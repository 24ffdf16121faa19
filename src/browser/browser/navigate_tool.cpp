/*
 * Maps one tool call to one browser client operation. The input's members are tried in a fixed
 * order, and the first with an accepted value runs and returns, so later ones are ignored. Members
 * with a wrong type, and switches set to false, are passed over as if absent. The outcome goes
 * back as text or as an error message.
 */
#include "browser/navigate_tool.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <tuple>

#include "browser/browser_client.h"

namespace browser {

namespace asio = boost::asio;
using core::Json;

namespace {

constexpr auto kDefaultWait = std::chrono::milliseconds(5000);
constexpr std::uint64_t kLongestWait = 24ull * 3600 * 1000;

// A member counts only with the accepted type; any other value counts as absent.
std::optional<std::string> text_member(const Json& input, std::string_view key) {
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// False counts as absent too, so {"reload": false, "list_tabs": true} lists the tabs.
bool true_member(const Json& input, std::string_view key) {
  auto it = input.find(key);
  return it != input.end() && it->is_boolean() && it->get<bool>();
}

// Integers only (1.0 and "1" are absent), not negative.
std::optional<std::uint64_t> index_member(const Json& input, std::string_view key) {
  auto it = input.find(key);
  if (it == input.end()) return std::nullopt;
  // The JSON library keeps non-negative parsed numbers as unsigned; the next test takes integers
  // stored as signed, which pass from 0 up.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> execute_browser_tool(BrowserClient& client,
                                                                              std::string_view name,
                                                                              const Json& input) {
  if (name != kNavigateToolName)
    co_return std::unexpected("unknown browser tool: " + std::string(name));
  // Input that isn't an object reads as this empty one and ends in the needs-action error. It is a
  // named local because `in` refers to it until the coroutine ends.
  const Json empty = Json::object();
  const Json& in = input.is_object() ? input : empty;
  // Each operation is made first and awaited afterwards: no temporary of the call lives across
  // the suspension.
  if (auto url = text_member(in, "go_to_url")) {
    auto op = client.navigate_page("url", std::move(url), false);
    co_return co_await std::move(op);
  }
  // The plain reload comes first, so with both reloads set the page reloads with the bypass off.
  for (const auto& [key, type, bypass] :
       {std::tuple{"go_back", "back", false}, std::tuple{"go_forward", "forward", false},
        std::tuple{"reload", "reload", false}, std::tuple{"reload_skip_cache", "reload", true}}) {
    if (!true_member(in, key)) continue;
    auto op = client.navigate_page(type, std::nullopt, bypass);
    co_return co_await std::move(op);
  }
  if (auto url = text_member(in, "open_new_tab")) {
    // Not moved, since the reply below still names the address.
    auto op = client.open_agent_window(*url);
    auto opened = co_await std::move(op);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return "Opened " + *url + " in a new background window";
  }
  if (auto index = index_member(in, "switch_to_tab")) {
    auto op = client.select_page(*index);
    co_return co_await std::move(op);
  }
  if (auto index = index_member(in, "close_tab")) {
    auto op = client.close_page(*index);
    co_return co_await std::move(op);
  }
  if (auto text = text_member(in, "wait_for_text")) {
    // The cap is applied to the unsigned value before it becomes a signed millisecond count, so a
    // huge limit can't turn negative; 0 stays 0.
    auto limit = index_member(in, "wait_timeout_ms");
    // A limit beyond any run's length is as good as none.
    const auto wait = limit
                          ? std::chrono::milliseconds(std::min<std::uint64_t>(*limit, kLongestWait))
                          : kDefaultWait;
    auto op = client.wait_for(std::move(*text), wait);
    co_return co_await std::move(op);
  }
  if (true_member(in, "list_tabs")) {
    auto op = client.list_pages();
    co_return co_await std::move(op);
  }
  if (auto answer = text_member(in, "dialog")) {
    // Only the exact text "accept" passes true; another string passes false.
    auto op = client.handle_dialog(*answer == "accept", text_member(in, "dialog_text"));
    co_return co_await std::move(op);
  }
  co_return std::unexpected(std::string(kNavigateNeedsActionText));
}

}  // namespace browser
