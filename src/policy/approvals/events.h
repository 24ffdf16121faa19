// How an approval request reaches the user: the card's payload and the two events around it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_sink.h"
#include "core/json.h"
#include "tool_policy/tool_meta.h"

namespace approvals {

inline constexpr std::string_view kApprovalRequestEvent = "agent:approval-request";
inline constexpr std::string_view kApprovalResolvedEvent = "agent:approval-resolved";

// The payload of "agent:approval-request", members in this order.
struct ApprovalRequest {
  std::string id;  // random UUID, lower-case hyphenated
  std::string tool_name;
  std::string summary;
  tool_policy::Risk risk = tool_policy::Risk::read;
  tool_policy::Scope scope = tool_policy::Scope::os;
  std::vector<tool_policy::Sensitivity> sensitive;
  bool reversible = true;
  std::string reason;  // the card's title
  // The whole shell command, present for "bash" calls only: the summary shows part of it.
  std::optional<std::string> command;

  // {"id", "toolName", "summary", "risk", "scope", "sensitive", "reversible", "reason"} and,
  // when set, "command".
  core::OrderedJson to_json() const;
};

class ApprovalEvents {
 public:
  virtual ~ApprovalEvents() = default;
  virtual void requested(const ApprovalRequest& request) = 0;
  virtual void resolved(std::string_view id) = 0;
};

// The application's form: both events go to every window; a failed emit is ignored.
class EventSinkApprovalEvents final : public ApprovalEvents {
 public:
  explicit EventSinkApprovalEvents(std::shared_ptr<bridge::EventSink> sink)
      : sink_(std::move(sink)) {}
  void requested(const ApprovalRequest& request) override;
  void resolved(std::string_view id) override;

 private:
  std::shared_ptr<bridge::EventSink> sink_;
};

}  // namespace approvals
