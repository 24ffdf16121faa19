// The model's browser_navigate tool on the agent's browser client: opening addresses, history,
// reloads, tabs, waiting for a text and answering dialogs. Page content is the element tools'.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace browser {

class BrowserClient;

inline constexpr std::string_view kNavigateToolName = "browser_navigate";
inline constexpr std::string_view kNavigateNeedsActionText =
    "browser_navigate requires one of: go_to_url, go_back, go_forward, reload, "
    "reload_skip_cache, open_new_tab, switch_to_tab, close_tab, wait_for_text, list_tabs, dialog";

// One call: the first member present with an accepted value is carried out (in the order of the
// message above). The text for the model, or the error's message.
boost::asio::awaitable<std::expected<std::string, std::string>> execute_browser_tool(
    BrowserClient& client, std::string_view name, const core::Json& input);

}  // namespace browser
