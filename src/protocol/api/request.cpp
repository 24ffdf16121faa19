/*
 * Builds the body of a model call as an ordered JSON tree and then turns it into text. Members
 * come out in the order they are assigned, so moving an assignment changes the bytes sent. The
 * default context edits are built separately and reach the body only through the request's
 * context_management.
 */
#include "api/request.h"

namespace api {

ContextManagement default_context_management() {
  const core::Json clear_thinking = {
      {"type", "clear_thinking_20251015"},
      {"keep", {{"type", "thinking_turns"}, {"value", 2}}},
  };
  const core::Json clear_tool_uses = {
      {"type", "clear_tool_uses_20250919"},
      {"trigger", {{"type", "input_tokens"}, {"value", 80000}}},
      {"keep", {{"type", "tool_uses"}, {"value", 5}}},
      {"clear_at_least", {{"type", "input_tokens"}, {"value", 10000}}},
      {"exclude_tools", core::Json::array({"web_search", "web_fetch"})},
  };
  return ContextManagement{{clear_thinking, clear_tool_uses}};
}

core::OrderedJson to_ordered_json(const ApiRequest& request) {
  using core::OrderedJson;
  // An ordered object keeps insertion order, whereas core::Json sorts its keys.
  OrderedJson out = OrderedJson::object();
  out["model"] = request.model;
  out["max_tokens"] = request.max_tokens;

  // Built as an array up front, so a request without system blocks writes [] rather than null;
  // tools and edits do the same.
  OrderedJson system = OrderedJson::array();
  for (const auto& block : request.system) {
    OrderedJson entry = OrderedJson::object();
    entry["type"] = block.type;
    entry["text"] = block.text;
    // No marker means no member at all, never null.
    if (block.cache_control)
      entry["cache_control"] = OrderedJson{{"type", block.cache_control->type}};
    system.push_back(std::move(entry));
  }
  out["system"] = std::move(system);

  OrderedJson tools = OrderedJson::array();
  // Each tool is already a sorted core::Json, so the conversion keeps that sorted order inside a
  // definition, while the tools themselves stay in list order.
  for (const auto& tool : request.tools)
    tools.push_back(OrderedJson(tool));
  out["tools"] = std::move(tools);

  out["messages"] = to_ordered_json(request.messages);
  out["stream"] = request.stream;

  OrderedJson thinking = OrderedJson::object();
  thinking["type"] = request.thinking.type;
  thinking["budget_tokens"] = request.thinking.budget_tokens;
  out["thinking"] = std::move(thinking);

  OrderedJson edits = OrderedJson::array();
  for (const auto& edit : request.context_management.edits)
    edits.push_back(OrderedJson(edit));
  OrderedJson context = OrderedJson::object();
  context["edits"] = std::move(edits);
  out["context_management"] = std::move(context);
  return out;
}

std::string to_json_text(const ApiRequest& request) {
  return core::to_json_text(to_ordered_json(request));
}

}  // namespace api
