/*
 * Builds the payloads a run reports its progress with and sends them through the event sink. The
 * emit functions assemble a record, turn it into JSON and emit it. Delivery failures never reach
 * the caller: updates log them, and the early run-ended event drops them. The remaining helpers
 * are free of side effects and shape tool input, tool results and log text for the run.
 */
#include "agent_events/events.h"

#include <array>

#include "core/log.h"
#include "core/text.h"
#include "run_report/outcome.h"
#include "run_report/summary.h"

namespace agent_events {

// Keys are written in a fixed order, and the ordered JSON type keeps it. The update type and
// message are written even when empty.
core::OrderedJson to_json(const AgentUpdate& update) {
  core::OrderedJson out = core::OrderedJson::object();
  out["update_type"] = update.update_type;
  out["message"] = update.message;
  if (update.tool_name) out["tool_name"] = *update.tool_name;
  if (update.tool_input) out["tool_input"] = core::OrderedJson(*update.tool_input);
  if (update.action) out["action"] = core::OrderedJson(*update.action);
  if (update.screenshot) out["screenshot"] = *update.screenshot;
  if (update.bash_command) out["bash_command"] = *update.bash_command;
  if (update.exit_code) out["exit_code"] = *update.exit_code;
  if (update.mode) out["mode"] = *update.mode;
  return out;
}

// The extras have no tool name, action or bash command, so updates built here leave those keys
// out.
AgentUpdate full_update(std::string update_type, std::string message, UpdateExtras extras) {
  AgentUpdate update;
  update.update_type = std::move(update_type);
  update.message = std::move(message);
  update.tool_input = std::move(extras.tool_input);
  update.screenshot = std::move(extras.screenshot);
  update.exit_code = extras.exit_code;
  update.mode = std::move(extras.mode);
  return update;
}

AgentUpdate tool_update(std::string tool_name, core::Json input) {
  AgentUpdate update;
  update.update_type = "tool";
  update.tool_name = std::move(tool_name);
  // The input is copied first and moved second; the reverse order would leave one of the two
  // members moved-from.
  update.tool_input = input;
  update.action = std::move(input);
  return update;
}

core::OrderedJson to_json(const ScreenRequest& request) {
  core::OrderedJson out = core::OrderedJson::object();
  out["reason"] = request.reason;
  // This key is camelCase, unlike the snake_case keys of the update record, so the two payloads
  // cannot share key names.
  out["conversationId"] = request.conversation_id;
  return out;
}

ScreenRequest screen_request(const core::Json& input, std::string_view conversation_id) {
  std::string reason(kDefaultScreenReason);
  if (input.is_object()) {
    auto member = input.find("reason");
    if (member != input.end() && member->is_string()) {
      // The trimmed view points into the input's own string, so it is copied into the reason
      // before being returned.
      std::string_view trimmed = core::trim(member->get_ref<const std::string&>());
      if (!trimmed.empty()) reason = std::string(trimmed);
    }
  }
  return ScreenRequest{std::move(reason), std::string(conversation_id)};
}

// Names are matched exactly and case-sensitively; a tool not listed here gives false.
bool captures_screen(std::string_view tool_name) {
  constexpr std::array<std::string_view, 6> kScreenTools{
      "computer", "ui_snapshot", "ui_act", "fill_fields", "ui_batch", "browser_navigate"};
  return std::find(kScreenTools.begin(), kScreenTools.end(), tool_name) != kScreenTools.end();
}

core::Json action_payload_from(std::optional<core::Json> written) {
  if (!written) return nullptr;
  core::Json value = std::move(*written);
  if (value.is_object()) {
    // Only top-level nulls are removed: {"action":"click","text":null} becomes {"action":"click"},
    // while nulls in nested objects stay. erase() returns the next position, so the iterator
    // advances only when nothing was erased.
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_null()) {
        it = value.erase(it);
      } else {
        ++it;
      }
    }
  }
  return value;
}

core::OrderedJson action_event(std::string_view action_name,
                               const std::optional<std::string>& text) {
  core::OrderedJson out = core::OrderedJson::object();
  out["action"] = std::string(action_name);
  // Unlike the update record, an absent text is written as null, so the key is present in every
  // event.
  out["text"] = text ? core::OrderedJson(*text) : core::OrderedJson(nullptr);
  return out;
}

void emit_full(bridge::EventSink& events, std::string update_type, std::string message,
               UpdateExtras extras) {
  AgentUpdate update = full_update(std::move(update_type), std::move(message), std::move(extras));
  auto delivered = events.emit(kAgentUpdateEvent, to_json(update));
  if (delivered) {
    // Only the update type is logged. The message can be the user's instructions, which must stay
    // out of the log.
    core::log("agent", "Emit success: {}", update.update_type);
  } else {
    core::log("agent", "Emit FAILED: {} - {}", update.update_type, delivered.error());
  }
}

void emit_tool(bridge::EventSink& events, std::string tool_name, core::Json input) {
  AgentUpdate update = tool_update(std::move(tool_name), std::move(input));
  auto delivered = events.emit(kAgentUpdateEvent, to_json(update));
  if (delivered) {
    core::log("agent", "Emit tool: {}", *update.tool_name);
  } else {
    core::log("agent", "Emit tool FAILED: {} - {}", *update.tool_name, delivered.error());
  }
}

void emit_run_ended_early(bridge::EventSink& events,
                          const std::optional<std::string>& conversation_id, std::string reason) {
  run_report::RunEnded ended;
  ended.conversation_id = conversation_id.value_or("");
  ended.outcome = run_report::RunOutcome::Error;
  // The summary has to be built before the reason is moved into the record below. An absent
  // conversation id is sent as an empty string.
  ended.summary =
      run_report::truncate_summary(run_report::fallback_summary(ended.outcome, reason, {}));
  ended.reason = std::move(reason);
  (void)events.emit(run_report::kRunEndedEvent, run_report::to_json(ended));
}

api::ContentBlock text_tool_result(std::string_view tool_use_id, std::string text) {
  return api::ContentBlock::ToolResult{std::string(tool_use_id),
                                       {api::ToolResultContent::Text{std::move(text)}}};
}

// Both kinds of tool use are checked before falling back to the tag, so the log shows which tool
// was called.
std::string block_label(const api::ContentBlock& block) {
  if (const auto* use = block.get_if<api::ContentBlock::ToolUse>()) return use->name;
  if (const auto* use = block.get_if<api::ContentBlock::ServerToolUse>()) return use->name;
  return std::string(block.tag());
}

std::string response_blocks_log_text(const std::vector<api::ContentBlock>& blocks) {
  std::string out = "Response blocks: [";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : block_label(blocks[i])) {
      // Quotes and backslashes get a backslash in front, so a label such as a"b appears as "a\"b"
      // and cannot end its quotes early. Other characters, line breaks included, pass through
      // unchanged. An empty reply gives Response blocks: [].
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace agent_events
