/*
 * Turns approval requests into JSON and emits them, and later their resolution, through the event
 * sink. The two events are matched by id: the request carries it as a field, the resolution is the
 * bare id string.
 */
#include "approvals/events.h"

namespace approvals {

core::OrderedJson ApprovalRequest::to_json() const {
  core::OrderedJson sensitivities = core::OrderedJson::array();
  for (auto s : sensitive)
    sensitivities.push_back(std::string(tool_policy::sensitivity_name(s)));
  core::OrderedJson out = core::OrderedJson::object();
  out["id"] = id;
  out["toolName"] = tool_name;
  out["summary"] = summary;
  out["risk"] = std::string(tool_policy::risk_name(risk));
  out["scope"] = std::string(tool_policy::scope_name(scope));
  out["sensitive"] = std::move(sensitivities);
  out["reversible"] = reversible;
  out["reason"] = reason;
  // Left out, not set to null, for a call without a command.
  if (command) out["command"] = *command;
  return out;
}

void EventSinkApprovalEvents::requested(const ApprovalRequest& request) {
  (void)sink_->emit(kApprovalRequestEvent, request.to_json());
}

void EventSinkApprovalEvents::resolved(std::string_view id) {
  (void)sink_->emit(kApprovalResolvedEvent, core::Json(std::string(id)));
}

}  // namespace approvals
