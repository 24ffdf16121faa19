/*
 * Converts tools from the form the server lists into the form the model is offered.
 * read_mcp_tools() passes each entry to read_mcp_tool() and gives up at the first error;
 * model_tool() later builds a definition from a stored entry. Input schemas are carried through
 * without being validated, apart from one argument that is taken out of a single tool's schema.
 */
#include "marrowlight/mcp_tool.h"

#include <algorithm>

namespace marrowlight {
namespace {

constexpr std::string_view kUndoTool = "undo_computer_write";
constexpr std::string_view kThreadArgument = "threadId";

std::expected<std::string, std::string> read_text(const core::Json& value) {
  if (!value.is_string()) return std::unexpected(core::invalid_type_error(value, "a string"));
  return value.get<std::string>();
}

}  // namespace

core::Json empty_schema() {
  return core::Json{{"type", "object"}, {"properties", core::Json::object()}};
}

// Starts from the defaults, so {"name": "a"} gives an empty description and the empty schema. A
// name or description that is present must be a string, and null is refused as well; inputSchema
// is taken over whatever its type.
std::expected<McpTool, std::string> read_mcp_tool(const core::Json& value) {
  McpTool tool{.name = {}, .description = {}, .inputSchema = empty_schema()};
  if (value.is_object()) {
    auto name = value.find("name");
    if (name == value.end()) return std::unexpected(core::missing_field_error("name"));
    auto text = read_text(*name);
    if (!text) return std::unexpected(text.error());
    tool.name = std::move(*text);
    if (auto d = value.find("description"); d != value.end()) {
      auto description = read_text(*d);
      if (!description) return std::unexpected(description.error());
      tool.description = std::move(*description);
    }
    if (auto s = value.find("inputSchema"); s != value.end()) tool.inputSchema = *s;
    return tool;
  }
  if (value.is_array()) {
    if (value.empty())
      return std::unexpected(std::string("invalid length 0, expected struct McpTool"));
    // The positional form holds one to three values: ["a", "b"] sets name and description and
    // keeps the default schema.
    if (value.size() > 3) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected fewer elements in array");
    }
    auto text = read_text(value[0]);
    if (!text) return std::unexpected(text.error());
    tool.name = std::move(*text);
    if (value.size() > 1) {
      auto description = read_text(value[1]);
      if (!description) return std::unexpected(description.error());
      tool.description = std::move(*description);
    }
    if (value.size() > 2) tool.inputSchema = value[2];
    return tool;
  }
  return std::unexpected(core::invalid_type_error(value, "struct McpTool"));
}

std::expected<std::vector<McpTool>, std::string> read_mcp_tools(const core::Json& value) {
  if (!value.is_array()) return std::unexpected(core::invalid_type_error(value, "a sequence"));
  std::vector<McpTool> tools;
  tools.reserve(value.size());
  for (const auto& entry : value) {
    auto tool = read_mcp_tool(entry);
    if (!tool) return std::unexpected(tool.error());
    tools.push_back(std::move(*tool));
  }
  return tools;
}

core::Json model_tool(const McpTool& tool) {
  // Edits a copy, so the catalogue keeps the schema as the server listed it.
  core::Json schema = tool.inputSchema;
  if (tool.name == kUndoTool && schema.is_object()) {
    if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
      props->erase(std::string(kThreadArgument));
    }
    // "required" must lose the name along with "properties"; otherwise the schema would demand an
    // argument it no longer describes. ["threadId", "n"] becomes ["n"].
    if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
      auto& items = required->get_ref<core::Json::array_t&>();
      std::erase_if(items, [](const core::Json& v) { return v == kThreadArgument; });
    }
  }
  return core::Json{{"name", std::string(kToolPrefix) + tool.name},
                    {"description", tool.description},
                    {"input_schema", std::move(schema)}};
}

}  // namespace marrowlight
