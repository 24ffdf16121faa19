// One workspace tool as the backend lists it, and the model tool definition made from it.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/json.h"

namespace marrowlight {

struct McpTool {
  std::string name;
  std::string description;
  core::Json inputSchema;
};

// The schema of a tool listed without one: {"type": "object", "properties": {}}.
core::Json empty_schema();

// Reads one entry of a tools/list reply: an object (unknown members ignored) or an array
// [name, description, inputSchema] whose missing trailing values take the defaults.
std::expected<McpTool, std::string> read_mcp_tool(const core::Json& value);
// Reads the whole "tools" array; one unreadable entry makes the whole list unreadable.
std::expected<std::vector<McpTool>, std::string> read_mcp_tools(const core::Json& value);

// The prefix that marks a workspace tool in the model's catalogue.
inline constexpr std::string_view kToolPrefix = "marrowlight_";

// {"name": "marrowlight_" + name, "description", "input_schema"}. The undo tool's schema loses
// "threadId", because the client fills that argument in itself.
core::Json model_tool(const McpTool& tool);

}  // namespace marrowlight
