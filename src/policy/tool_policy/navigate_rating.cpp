#include <string>
#include <string_view>

#include "core/text.h"
#include "tool_policy/classify.h"
#include "tool_policy/summary_text.h"

namespace tool_policy {
namespace {

bool is_true(const core::Json& input, std::string_view key) {
  auto found = input.find(key);
  return found != input.end() && found->is_boolean() && found->get<bool>();
}

const std::string* string_member(const core::Json& input, std::string_view key) {
  auto found = input.find(key);
  if (found == input.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// Opening a web page only reads. Any other address (file:, javascript:, chrome:, data:, a
// scheme-less text) could make a page steer the agent into local files or browser internals, so
// it is rated like an action the policy does not know. The browser ignores leading and trailing
// spaces and controls in an address, so they are ignored here too.
bool opens_web_page(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20)
    address.remove_prefix(1);
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20)
    address.remove_suffix(1);
  std::string lower = core::to_lower(address);
  if (lower == "about:blank") return true;
  auto colon = lower.find(':');
  if (colon == std::string::npos) return false;
  std::string_view scheme = std::string_view(lower).substr(0, colon);
  return scheme == "http" || scheme == "https";
}

}  // namespace

Classified classify_browser_navigate(const core::Json& input) {
  if (!input.is_object()) return Classified{ToolMeta::read(Scope::browser), "Browser navigation"};
  const std::string* address = string_member(input, "go_to_url");
  if (address == nullptr) address = string_member(input, "open_new_tab");
  if (address != nullptr) {
    ToolMeta meta = opens_web_page(*address) ? ToolMeta::read(Scope::network) : unknown_tool_meta();
    return Classified{std::move(meta), "Open " + shorten(*address)};
  }
  if (const std::string* dialog = string_member(input, "dialog"); dialog && *dialog == "accept")
    return Classified{ToolMeta::write(Scope::browser, {}, false), "Accept the page dialog"};
  if (input.contains("close_tab"))
    return Classified{ToolMeta::write(Scope::browser, {}, true), "Close a tab"};
  if (is_true(input, "go_back") || is_true(input, "go_forward") || is_true(input, "reload") ||
      is_true(input, "reload_skip_cache"))
    return Classified{ToolMeta::read(Scope::browser), "Navigate the page"};
  return Classified{ToolMeta::read(Scope::browser), "Browser navigation"};
}

}  // namespace tool_policy
