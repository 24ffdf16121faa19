/*
 * Pins the JSON and log text of the events a run reports. Builders turn a type, message or tool
 * input into an update, and the emitters send it to a sink and log whether that worked. The JSON
 * is compared as exact text, so member order, omitted members and explicit nulls all matter. The
 * later tests cover the helpers for screen requests, screen-capturing tools, action payloads and
 * block labels. The emit tests use a recording sink that can be told to refuse the next event.
 */
#include "agent_events/events.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/recording_event_sink.h"

namespace {

// Top-level members keep a fixed order, and an optional member that was not set is left out, not
// written as null. The message is different: it appears even when empty, as the thinking and tool
// rows show.
TEST(AgentUpdateJson, EveryUpdateTypeWithItsMembersInOrder) {
  // Written with url before type, yet expected with type first: members inside a tool input come
  // out sorted by key. The last row shows the same, where b and a come back as a and b, and its
  // null survives.
  const core::Json input = core::Json::parse(R"({"url":"https://a.example","type":"url"})");
  struct Case {
    agent_events::AgentUpdate update;
    const char* json;
  };
  const Case cases[] = {
      {agent_events::full_update("started", "Agent started", {.mode = "browser"}),
       R"({"update_type":"started","message":"Agent started","mode":"browser"})"},
      {agent_events::full_update("user_message", "Fax it", {.screenshot = "/9j/4A=="}),
       R"({"update_type":"user_message","message":"Fax it","screenshot":"/9j/4A=="})"},
      {agent_events::full_update("user_message", "Fax it"),
       R"({"update_type":"user_message","message":"Fax it"})"},
      {agent_events::full_update("notice", "Heads up"),
       R"({"update_type":"notice","message":"Heads up"})"},
      {agent_events::full_update("thinking", ""), R"({"update_type":"thinking","message":""})"},
      {agent_events::full_update("response", "Done."),
       R"({"update_type":"response","message":"Done."})"},
      {agent_events::full_update("web_result", "Web search complete"),
       R"({"update_type":"web_result","message":"Web search complete"})"},
      {agent_events::tool_update("browser_navigate", input),
       R"({"update_type":"tool","message":"","tool_name":"browser_navigate",)"
       R"("tool_input":{"type":"url","url":"https://a.example"},)"
       R"("action":{"type":"url","url":"https://a.example"}})"},
      {agent_events::full_update("screenshot", "Screenshot", {.screenshot = "AAAA"}),
       R"({"update_type":"screenshot","message":"Screenshot","screenshot":"AAAA"})"},
      {agent_events::full_update("tool_result", "Error: boom"),
       R"({"update_type":"tool_result","message":"Error: boom"})"},
      {agent_events::full_update("bash_result", "Error: spawn failed", {.exit_code = -1}),
       R"({"update_type":"bash_result","message":"Error: spawn failed","exit_code":-1})"},
      {agent_events::full_update("browser_result", "Navigated to https://a.example",
                                 {.screenshot = "QQ=="}),
       R"({"update_type":"browser_result","message":"Navigated to https://a.example",)"
       R"("screenshot":"QQ=="})"},
      {agent_events::full_update("approval", "Denied: Send fax"),
       R"({"update_type":"approval","message":"Denied: Send fax"})"},
      {agent_events::full_update("error", "Computer init failed: no display"),
       R"({"update_type":"error","message":"Computer init failed: no display"})"},
      {agent_events::full_update("finished", "Stopped"),
       R"({"update_type":"finished","message":"Stopped"})"},
      {agent_events::full_update("tool_result", "x",
                                 {.tool_input = core::Json{{"b", 1}, {"a", nullptr}}}),
       R"({"update_type":"tool_result","message":"x","tool_input":{"a":null,"b":1}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::to_json_text(agent_events::to_json(c.update)), c.json) << c.update.update_type;
  }
  // Sets the optional members together to fix their full order. tool_update already supplies
  // tool_input and an equal action, so the rest are added by hand.
  agent_events::AgentUpdate everything =
      agent_events::tool_update("computer", core::Json{{"action", "key"}});
  everything.screenshot = "S";
  everything.bash_command = "ls";
  everything.exit_code = 2;
  everything.mode = "computer";
  EXPECT_EQ(
      core::to_json_text(agent_events::to_json(everything)),
      R"({"update_type":"tool","message":"","tool_name":"computer","tool_input":{"action":"key"},)"
      R"("action":{"action":"key"},"screenshot":"S","bash_command":"ls","exit_code":2,)"
      R"("mode":"computer"})");
}

TEST(EmitUpdates, SendsAgentUpdateAndLogsTheOutcome) {
  test::RecordingEventSink events;
  std::vector<std::string> lines;
  // The sink writes into a local vector by reference, so it is cleared further down before that
  // vector is destroyed.
  core::set_log_sink([&](core::LogStream, const std::string& line) { lines.push_back(line); });
  agent_events::emit_full(events, "started", "Agent started", {.mode = "computer"});
  // Affects one emit: the notice is refused and not recorded, and the ui_act after it goes
  // through. The caller gets no exception; the failure shows in the log.
  events.fail_next("window gone");
  agent_events::emit_full(events, "notice", "Heads up");
  agent_events::emit_tool(events, "ui_act", core::Json{{"ref", "e3"}});
  events.fail_next("window gone");
  agent_events::emit_tool(events, "bash", core::Json{{"command", "ls"}});
  core::set_log_sink({});

  EXPECT_EQ(
      events.payloads("agent-update"),
      (std::vector<std::string>{
          R"({"update_type":"started","message":"Agent started","mode":"computer"})",
          R"({"update_type":"tool","message":"","tool_name":"ui_act","tool_input":{"ref":"e3"},"action":{"ref":"e3"}})"}));
  // Full updates are logged by update type and tool updates by tool name; a failure adds the
  // sink's own message.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[agent] Emit success: started",
                       "[agent] Emit FAILED: notice - window gone",
                       "[agent] Emit tool: ui_act",
                       "[agent] Emit tool FAILED: bash - window gone",
                   }));
}

TEST(EmitRunEndedEarly, ErrorOutcomeWithFallbackSummary) {
  test::RecordingEventSink events;
  // Without a conversation the id is written as an empty string, not dropped.
  agent_events::emit_run_ended_early(events, std::nullopt, "not_signed_in");
  agent_events::emit_run_ended_early(events, std::string("c-3"), "computer_unavailable");
  events.fail_next();
  agent_events::emit_run_ended_early(events, std::string("c-4"),
                                     "not_signed_in");  // failure ignored
  // The doubled backslashes leave JSON escapes in this string, because it is spliced into expected
  // text that is already serialized.
  const std::string summary =
      "Something went wrong before I could finish.\\n\\nNothing was changed yet.\\n\\n"
      "Say \\\"continue\\\" and I'll pick up from here.";
  // The refused c-4 event leaves no payload, so two of the three calls show up.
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
  // The ideographic space U+3000 counts as whitespace, so the second reason trims to nothing and
  // gets the default. A number, a missing reason and an input that is not an object end the same
  // way instead of raising an error.
  const Case cases[] = {
      {core::Json{{"reason", "  Open Outlook\n"}}, "Open Outlook"},
      {core::Json{{"reason", " \u3000 "}}, "This task needs an app outside the browser."},
      {core::Json{{"reason", 5}}, "This task needs an app outside the browser."},
      {core::Json::object(), "This task needs an app outside the browser."},
      {core::Json("reason"), "This task needs an app outside the browser."},
  };
  for (const auto& c : cases) {
    auto request = agent_events::screen_request(c.input, "c-7");
    EXPECT_EQ(request.reason, c.reason) << c.input.dump();
    EXPECT_EQ(request.conversation_id, "c-7");
  }
  EXPECT_EQ(
      core::to_json_text(agent_events::to_json(agent_events::ScreenRequest{"Need Word", "c-7"})),
      R"({"reason":"Need Word","conversationId":"c-7"})");
}

TEST(CapturesScreen, OnlyTheToolsThatShowTheScreen) {
  for (const char* name :
       {"computer", "ui_snapshot", "ui_act", "fill_fields", "ui_batch", "browser_navigate"}) {
    EXPECT_TRUE(agent_events::captures_screen(name)) << name;
  }
  // Matching is case-sensitive: "Computer" is refused although "computer" is accepted, and so is
  // an empty name.
  for (const char* name : {"bash", "view_image", "speak", "Computer", "", "marrowlight_search"}) {
    EXPECT_FALSE(agent_events::captures_screen(name)) << name;
  }
}

TEST(ActionPayload, NullMembersRemovedAndWriterFailureIsNull) {
  // Null members at the top level are removed, so of the five written here two remain.
  core::Json written = core::Json::parse(
      R"({"action":"left_click","coordinate":[640,400],"text":null,"key":null,"region":null})");
  EXPECT_EQ(core::to_json_text(agent_events::action_payload_from(written)),
            R"({"action":"left_click","coordinate":[640,400]})");
  // With nothing written, the payload is a JSON null, not an empty object.
  EXPECT_TRUE(agent_events::action_payload_from(std::nullopt).is_null());
  // Nested nulls belong to the action's own members and stay.
  EXPECT_EQ(
      core::to_json_text(agent_events::action_payload_from(core::Json::parse(R"({"a":[null]})"))),
      R"({"a":[null]})");

  // action_event does not strip nulls as action_payload_from does: a missing text stays in the
  // output as null.
  EXPECT_EQ(core::to_json_text(agent_events::action_event("type", std::string("hello"))),
            R"({"action":"type","text":"hello"})");
  EXPECT_EQ(core::to_json_text(agent_events::action_event("screenshot", std::nullopt)),
            R"({"action":"screenshot","text":null})");
}

TEST(ToolResultAndBlockLabels, TextResultAndLabelsByKindOrToolName) {
  EXPECT_EQ(
      api::to_json_text(agent_events::text_tool_result("toolu_1", "done")),
      R"({"type":"tool_result","tool_use_id":"toolu_1","content":[{"type":"text","text":"done"}]})");

  // A tool use, server-side or not, is labelled by its tool name, the other blocks by their kind.
  // So the search call reads web_search and its result web_search_tool_result.
  std::vector<api::ContentBlock> blocks{
      api::ContentBlock::Thinking{"hmm", "sig"},
      api::ContentBlock::Text{"ok"},
      api::ContentBlock::ToolUse{"t1", "computer", core::Json::object()},
      api::ContentBlock::ServerToolUse{"s1", "web_search", core::Json::object()},
      api::ContentBlock::WebSearchToolResult{"s1", core::Json::array()},
  };
  EXPECT_EQ(
      agent_events::response_blocks_log_text(blocks),
      R"(Response blocks: ["thinking", "text", "computer", "web_search", "web_search_tool_result"])");
  EXPECT_EQ(agent_events::response_blocks_log_text({}), "Response blocks: []");
}

}  // namespace
