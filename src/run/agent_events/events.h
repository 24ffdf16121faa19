// The records a run reports its progress with: "agent-update", "agent:needs-screen" and
// "agent:action", and the small builders the run loop and the computer step call between steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "api/messages.h"
#include "bridge/event_sink.h"
#include "core/json.h"

namespace agent_events {

inline constexpr std::string_view kAgentUpdateEvent = "agent-update";
inline constexpr std::string_view kNeedsScreenEvent = "agent:needs-screen";
inline constexpr std::string_view kActionEvent = "agent:action";

// The run's progress record for the front end. Absent members are left out of the JSON, never
// written as null.
struct AgentUpdate {
  std::string update_type;
  std::string message;
  std::optional<std::string> tool_name;
  std::optional<core::Json> tool_input;
  std::optional<core::Json> action;
  std::optional<std::string> screenshot;  // Base64 JPEG
  std::optional<std::string> bash_command;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> mode;  // "computer" or "browser"

  bool operator==(const AgentUpdate&) const = default;
};

// snake_case members in the order above.
core::OrderedJson to_json(const AgentUpdate& update);

// The optional members of an update built by `emit_full`.
struct UpdateExtras {
  std::optional<core::Json> tool_input;
  std::optional<std::string> screenshot;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> mode;
};

AgentUpdate full_update(std::string update_type, std::string message, UpdateExtras extras = {});
// A "tool" update: empty message, the tool's name, and its input as both tool_input and action.
AgentUpdate tool_update(std::string tool_name, core::Json input);

// Payload of "agent:needs-screen".
struct ScreenRequest {
  std::string reason;
  std::string conversation_id;

  bool operator==(const ScreenRequest&) const = default;
};

inline constexpr std::string_view kDefaultScreenReason =
    "This task needs an app outside the browser.";

core::OrderedJson to_json(const ScreenRequest& request);

// From the request_screen tool's input: its "reason" trimmed, or the default reason when that is
// missing, not a string or blank.
ScreenRequest screen_request(const core::Json& input, std::string_view conversation_id);

// Whether a failed call of this tool is worth a failure screenshot.
bool captures_screen(std::string_view tool_name);

// The "tool" payload of one computer action from its JSON form: nothing written (the action's
// writer failed) gives null, and an object loses its null members.
core::Json action_payload_from(std::optional<core::Json> written);

// Payload of "agent:action": {"action": name, "text": text or null}.
core::OrderedJson action_event(std::string_view action_name,
                               const std::optional<std::string>& text);

// Emit an update as "agent-update" and log the outcome ("[agent] Emit success: started", or
// "[agent] Emit FAILED: started - <error>"). A delivery failure goes no further.
void emit_full(bridge::EventSink& events, std::string update_type, std::string message,
               UpdateExtras extras = {});
// The same for a "tool" update ("[agent] Emit tool: <name>" / "[agent] Emit tool FAILED: ...").
void emit_tool(bridge::EventSink& events, std::string tool_name, core::Json input);

// "agent:run-ended" for a run that failed before its loop: outcome error with `reason`, the
// fallback summary and no writes. A delivery failure is ignored.
void emit_run_ended_early(bridge::EventSink& events,
                          const std::optional<std::string>& conversation_id, std::string reason);

// A tool_result block answering `tool_use_id` with one text item.
api::ContentBlock text_tool_result(std::string_view tool_use_id, std::string text);

// The label of a reply block in the run's log: its kind, or for a tool use (also a server-side
// one) the tool's name.
std::string block_label(const api::ContentBlock& block);
// `Response blocks: ["text", "computer"]`, logged after each model reply.
std::string response_blocks_log_text(const std::vector<api::ContentBlock>& blocks);

}  // namespace agent_events
