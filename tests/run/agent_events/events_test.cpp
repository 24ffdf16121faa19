#include "agent/events.h"

#include <gtest/gtest.h>

#include "agent/perf.h"
#include "core/log.h"
#include "support/recording_event_sink.h"

namespace {

using namespace std::chrono_literals;

TEST(AgentUpdateJson, EveryUpdateTypeWithItsMembersInOrder) {
  const core::Json input = core::Json::parse(R"({"url":"https://a.example","type":"url"})");
  struct Case {
    agent::AgentUpdate update;
    const char* json;
  };
  const Case cases[] = {
      {agent::full_update("started", "Agent started", {.mode = "browser"}),
       R"({"update_type":"started","message":"Agent started","mode":"browser"})"},
      {agent::full_update("user_message", "Fax it", {.screenshot = "/9j/4A=="}),
       R"({"update_type":"user_message","message":"Fax it","screenshot":"/9j/4A=="})"},
      {agent::full_update("user_message", "Fax it"),
       R"({"update_type":"user_message","message":"Fax it"})"},
      {agent::full_update("notice", "Heads up"),
       R"({"update_type":"notice","message":"Heads up"})"},
      {agent::full_update("thinking", ""), R"({"update_type":"thinking","message":""})"},
      {agent::full_update("response", "Done."), R"({"update_type":"response","message":"Done."})"},
      {agent::full_update("web_result", "Web search complete"),
       R"({"update_type":"web_result","message":"Web search complete"})"},
      {agent::tool_update("browser_navigate", input),
       R"({"update_type":"tool","message":"","tool_name":"browser_navigate",)"
       R"("tool_input":{"type":"url","url":"https://a.example"},)"
       R"("action":{"type":"url","url":"https://a.example"}})"},
      {agent::full_update("screenshot", "Screenshot", {.screenshot = "AAAA"}),
       R"({"update_type":"screenshot","message":"Screenshot","screenshot":"AAAA"})"},
      {agent::full_update("tool_result", "Error: boom"),
       R"({"update_type":"tool_result","message":"Error: boom"})"},
      {agent::full_update("bash_result", "Error: spawn failed", {.exit_code = -1}),
       R"({"update_type":"bash_result","message":"Error: spawn failed","exit_code":-1})"},
      {agent::full_update("browser_result", "Navigated to https://a.example",
                          {.screenshot = "QQ=="}),
       R"({"update_type":"browser_result","message":"Navigated to https://a.example",)"
       R"("screenshot":"QQ=="})"},
      {agent::full_update("approval", "Denied: Send fax"),
       R"({"update_type":"approval","message":"Denied: Send fax"})"},
      {agent::full_update("error", "Computer init failed: no display"),
       R"({"update_type":"error","message":"Computer init failed: no display"})"},
      {agent::full_update("finished", "Stopped"),
       R"({"update_type":"finished","message":"Stopped"})"},
      {agent::full_update("tool_result", "x", {.tool_input = core::Json{{"b", 1}, {"a", nullptr}}}),
       R"({"update_type":"tool_result","message":"x","tool_input":{"a":null,"b":1}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::to_json_text(agent::to_json(c.update)), c.json) << c.update.update_type;
  }
  agent::AgentUpdate everything = agent::tool_update("computer", core::Json{{"action", "key"}});
  everything.screenshot = "S";
  everything.bash_command = "ls";
  everything.exit_code = 2;
  everything.mode = "computer";
  EXPECT_EQ(
      core::to_json_text(agent::to_json(everything)),
      R"({"update_type":"tool","message":"","tool_name":"computer","tool_input":{"action":"key"},)"
      R"("action":{"action":"key"},"screenshot":"S","bash_command":"ls","exit_code":2,)"
      R"("mode":"computer"})");
}

TEST(EmitUpdates, SendsAgentUpdateAndLogsTheOutcome) {
  test::RecordingEventSink events;
  std::vector<std::string> lines;
  core::set_log_sink([&](core::LogStream, const std::string& line) { lines.push_back(line); });
  agent::emit_full(events, "started", "Agent started", {.mode = "computer"});
  events.fail_next("window gone");
  agent::emit_full(events, "notice", "Heads up");
  agent::emit_tool(events, "ui_act", core::Json{{"ref", "e3"}});
  events.fail_next("window gone");
  agent::emit_tool(events, "bash", core::Json{{"command", "ls"}});
  core::set_log_sink({});

  EXPECT_EQ(
      events.payloads("agent-update"),
      (std::vector<std::string>{
          R"({"update_type":"started","message":"Agent started","mode":"computer"})",
          R"({"update_type":"tool","message":"","tool_name":"ui_act","tool_input":{"ref":"e3"},"action":{"ref":"e3"}})"}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[agent] Emit success: started",
                       "[agent] Emit FAILED: notice - window gone",
                       "[agent] Emit tool: ui_act",
                       "[agent] Emit tool FAILED: bash - window gone",
                   }));
}

TEST(EmitRunEndedEarly, ErrorOutcomeWithFallbackSummary) {
  test::RecordingEventSink events;
  agent::emit_run_ended_early(events, std::nullopt, "not_signed_in");
  agent::emit_run_ended_early(events, std::string("c-3"), "computer_unavailable");
  events.fail_next();
  agent::emit_run_ended_early(events, std::string("c-4"), "not_signed_in");  // failure ignored
  const std::string summary =
      "Something went wrong before I could finish.\\n\\nNothing was changed yet.\\n\\n"
      "Say \\\"continue\\\" and I'll pick up from here.";
  EXPECT_EQ(events.payloads("agent:run-ended"),
            (std::vector<std::string>{
                R"({"conversationId":"","outcome":"error","reason":"not_signed_in","summary":")" +
                    summary + R"(","writes":[]})",
                R"({"conversationId":"c-3","outcome":"error","reason":"computer_unavailable",)"
                R"("summary":")" +
                    summary + R"(","writes":[]})"}));
}

TEST(ScreenRequest, ReasonTrimmedOrTheDefault) {
  struct Case {
    core::Json input;
    const char* reason;
  };
  const Case cases[] = {
      {core::Json{{"reason", "  Open Outlook\n"}}, "Open Outlook"},
      {core::Json{{"reason", " \u3000 "}}, "This task needs an app outside the browser."},
      {core::Json{{"reason", 5}}, "This task needs an app outside the browser."},
      {core::Json::object(), "This task needs an app outside the browser."},
      {core::Json("reason"), "This task needs an app outside the browser."},
  };
  for (const auto& c : cases) {
    auto request = agent::screen_request(c.input, "c-7");
    EXPECT_EQ(request.reason, c.reason) << c.input.dump();
    EXPECT_EQ(request.conversation_id, "c-7");
  }
  EXPECT_EQ(core::to_json_text(agent::to_json(agent::ScreenRequest{"Need Word", "c-7"})),
            R"({"reason":"Need Word","conversationId":"c-7"})");
}

TEST(CapturesScreen, OnlyTheToolsThatShowTheScreen) {
  for (const char* name :
       {"computer", "ui_snapshot", "ui_act", "fill_fields", "ui_batch", "browser_navigate"}) {
    EXPECT_TRUE(agent::captures_screen(name)) << name;
  }
  for (const char* name : {"bash", "view_image", "speak", "Computer", "", "marrowlight_search"}) {
    EXPECT_FALSE(agent::captures_screen(name)) << name;
  }
}

TEST(ActionPayload, NullMembersRemovedAndWriterFailureIsNull) {
  core::Json written = core::Json::parse(
      R"({"action":"left_click","coordinate":[640,400],"text":null,"key":null,"region":null})");
  EXPECT_EQ(core::to_json_text(agent::action_payload_from(written)),
            R"({"action":"left_click","coordinate":[640,400]})");
  EXPECT_TRUE(agent::action_payload_from(std::nullopt).is_null());
  // Nested nulls belong to the action's own members and stay.
  EXPECT_EQ(core::to_json_text(agent::action_payload_from(core::Json::parse(R"({"a":[null]})"))),
            R"({"a":[null]})");

  EXPECT_EQ(core::to_json_text(agent::action_event("type", std::string("hello"))),
            R"({"action":"type","text":"hello"})");
  EXPECT_EQ(core::to_json_text(agent::action_event("screenshot", std::nullopt)),
            R"({"action":"screenshot","text":null})");
}

TEST(ToolResultAndBlockLabels, TextResultAndLabelsByKindOrToolName) {
  EXPECT_EQ(
      api::to_json_text(agent::text_tool_result("toolu_1", "done")),
      R"({"type":"tool_result","tool_use_id":"toolu_1","content":[{"type":"text","text":"done"}]})");

  std::vector<api::ContentBlock> blocks{
      api::ContentBlock::Thinking{"hmm", "sig"},
      api::ContentBlock::Text{"ok"},
      api::ContentBlock::ToolUse{"t1", "computer", core::Json::object()},
      api::ContentBlock::ServerToolUse{"s1", "web_search", core::Json::object()},
      api::ContentBlock::WebSearchToolResult{"s1", core::Json::array()},
  };
  EXPECT_EQ(
      agent::response_blocks_log_text(blocks),
      R"(Response blocks: ["thinking", "text", "computer", "web_search", "web_search_tool_result"])");
  EXPECT_EQ(agent::response_blocks_log_text({}), "Response blocks: []");
}

TEST(IterationPerf, LogLineInWholeMillisecondsAndKiB) {
  agent::IterationPerf perf;
  perf.iteration = 3;
  perf.elapsed = 12'345'999'999ns;
  perf.body_bytes = 10 * 1024 + 1023;
  perf.headers = 250ms;
  perf.first_tool = 1999'999us;
  perf.stream_end = 2s;
  perf.input_tokens = 1200;
  perf.cache_read_input_tokens = 900;
  perf.cache_creation_input_tokens = 77;
  perf.output_tokens = 45;
  perf.tools = 700ms;
  perf.actions = 2;
  perf.settle = 300ms;
  perf.cloud_reviews = 1;
  perf.screenshot = 80ms;
  perf.save = 5ms;
  EXPECT_EQ(perf.log_line(),
            "[perf] iter=3 t+12345ms body=10KB headers=250ms first_event=-ms first_tool=1999ms "
            "stream_end=2000ms in=1200 cached=900 out=45 tools=700ms actions=2 settle=300ms "
            "cloud_review=1 screenshot=80ms save=5ms");
}

}  // namespace
