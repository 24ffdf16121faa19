/*
 * Checks how tool entries of a listing are read and how they are turned into the definitions
 * handed to the model. Reading accepts objects and positional arrays and fills in defaults; the
 * conversion adds the name prefix and, for the undo tool, takes out the thread argument.
 */
#include "marrowlight/mcp_tool.h"

#include <gtest/gtest.h>

namespace marrowlight {
namespace {

core::Json json(std::string_view text) {
  return *core::parse_json(text);
}

TEST(McpToolTest, ReadsObjectsAndArraysWithDefaults) {
  auto full = read_mcp_tool(json(
      R"({"name":"get_task","description":"Read a task","inputSchema":{"type":"object"},"x":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, "get_task");
  EXPECT_EQ(full->description, "Read a task");
  EXPECT_EQ(full->inputSchema, json(R"({"type":"object"})"));

  // Only the name is required; the description falls back to an empty string and the schema to an
  // object without properties.
  auto bare = read_mcp_tool(json(R"({"name":"list_tasks"})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, "");
  EXPECT_EQ(bare->inputSchema, json(R"({"type":"object","properties":{}})"));

  auto array = read_mcp_tool(json(R"(["get_profile","Who am I"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->name, "get_profile");
  EXPECT_EQ(array->description, "Who am I");
  EXPECT_EQ(array->inputSchema, empty_schema());
}

TEST(McpToolTest, OneBadEntryMakesTheListUnreadable) {
  EXPECT_FALSE(read_mcp_tool(json(R"({"description":"no name"})")));
  EXPECT_FALSE(read_mcp_tool(json(R"({"name":5})")));
  EXPECT_FALSE(read_mcp_tool(json(R"([])")));
  EXPECT_FALSE(read_mcp_tool(json(R"("get_task")")));
  // The valid first entry does not survive the nameless second: the list fails as a whole instead
  // of losing one item.
  EXPECT_FALSE(read_mcp_tools(json(R"([{"name":"a"},{"description":"b"}])")));
  auto two = read_mcp_tools(json(R"([{"name":"a"},["b"]])"));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].name, "b");
}

TEST(McpToolTest, ModelToolPrefixesTheNameAndHidesTheUndoThreadArgument) {
  // A threadId in any tool other than undo_computer_write stays in the schema.
  McpTool plain{"get_task", "Read", json(R"({"type":"object","required":["threadId"]})")};
  EXPECT_EQ(
      core::to_json_text(model_tool(plain)),
      R"({"description":"Read","input_schema":{"required":["threadId"],"type":"object"},"name":"marrowlight_get_task"})");

  // threadId stands twice in `required`, so removing just the first occurrence would fail the
  // test.
  McpTool undo{
      "undo_computer_write", "Undo",
      json(
          R"({"type":"object","properties":{"threadId":{"type":"string"},"writeId":{"type":"string"}},"required":["threadId","writeId","threadId"]})")};
  auto tool = model_tool(undo);
  EXPECT_EQ(tool["name"], "marrowlight_undo_computer_write");
  EXPECT_EQ(
      tool["input_schema"],
      json(
          R"({"type":"object","properties":{"writeId":{"type":"string"}},"required":["writeId"]})"));
  // The catalogue entry itself keeps its schema.
  EXPECT_TRUE(undo.inputSchema["properties"].contains("threadId"));
}

}  // namespace
}  // namespace marrowlight
