/*
 * Compares the complete JSON body of an API request with literal text, once with every part filled
 * in and once with empty lists. Member order, omitted optional members and number forms are
 * thereby fixed byte for byte.
 */
#include "api/request.h"

#include <gtest/gtest.h>

namespace {

core::Json parse(std::string_view text) {
  // Dereferenced without a check, so pass valid JSON only.
  return *core::parse_json(text);
}

TEST(ApiRequestJson, GoldenBody) {
  api::ApiRequest request;
  request.model = "claude-sonnet-4-5";
  request.max_tokens = 16000;
  // The first entry has no cache control, and its member must be left out of the body, not written
  // as null.
  request.system = {{"text", "You are careful.", std::nullopt},
                    {"text", "Tools follow.", api::CacheControl{"ephemeral"}}};
  // Built with members out of order: the body must list them sorted, inside the schema too.
  core::OrderedJson tool;
  tool["name"] = "bash";
  // A lone string in braces becomes an array, here `["command"]`, whereas a list of pairs becomes
  // an object.
  tool["input_schema"] = core::OrderedJson{{"type", "object"},
                                           {"required", {"command"}},
                                           {"properties", {{"command", {{"type", "string"}}}}}};
  tool["description"] = "Run a command.";
  tool["cache_control"] = {{"type", "ephemeral"}};
  // `OrderedJson` keeps insertion order; converting it to `Json` is the step that sorts the keys,
  // at every depth.
  request.tools = {core::Json(tool)};
  request.messages = {
      {"user", {api::ContentBlock::Text{"Open the chart"}}},
      {"assistant",
       {api::ContentBlock::ToolUse{"toolu_1", "bash", parse(R"({"command":"ls","cwd":"/"})")}}},
  };
  request.stream = true;
  request.thinking = {"enabled", 5000};
  request.context_management = api::default_context_management();

  // The request's own members follow a fixed order, unlike the sorted ones inside `tools` and
  // `edits`.
  EXPECT_EQ(
      api::to_json_text(request),
      R"({"model":"claude-sonnet-4-5","max_tokens":16000,)"
      R"("system":[{"type":"text","text":"You are careful."},{"type":"text","text":"Tools follow.","cache_control":{"type":"ephemeral"}}],)"
      R"("tools":[{"cache_control":{"type":"ephemeral"},"description":"Run a command.","input_schema":{"properties":{"command":{"type":"string"}},"required":["command"],"type":"object"},"name":"bash"}],)"
      R"("messages":[{"role":"user","content":[{"type":"text","text":"Open the chart"}]},{"role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"bash","input":{"command":"ls","cwd":"/"}}]}],)"
      R"("stream":true,"thinking":{"type":"enabled","budget_tokens":5000},)"
      R"("context_management":{"edits":[{"keep":{"type":"thinking_turns","value":2},"type":"clear_thinking_20251015"},)"
      R"({"clear_at_least":{"type":"input_tokens","value":10000},"exclude_tools":["web_search","web_fetch"],"keep":{"type":"tool_uses","value":5},"trigger":{"type":"input_tokens","value":80000},"type":"clear_tool_uses_20250919"}]}})");
}

TEST(ApiRequestJson, EmptyListsAreWrittenAsEmptyArrays) {
  api::ApiRequest request;
  request.model = "m";
  // The largest 32-bit unsigned value, which must not come out negative or in exponent form.
  request.max_tokens = 4294967295u;
  request.thinking = {"enabled", 0};
  EXPECT_EQ(api::to_json_text(request),
            R"({"model":"m","max_tokens":4294967295,"system":[],"tools":[],"messages":[],)"
            R"("stream":false,"thinking":{"type":"enabled","budget_tokens":0},)"
            R"("context_management":{"edits":[]}})");
}

}  // namespace
