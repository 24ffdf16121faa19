// The approval gate's vocabulary and rules: why the user is asked, what the gate decided, and
// the cloud reviewer as the gate sees it.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "approvals/permission_mode.h"
#include "core/json.h"
#include "tool_policy/tool_meta.h"

namespace approvals {

enum class AskReason { SmartReview, ReviewUnavailable, EveryAction, ModelFlagged, RiskyCommand };

// The approval card's title for each reason.
std::string_view ask_reason_text(AskReason reason);

struct GateDecision {
  std::optional<AskReason> ask;  // none: the call runs

  static GateDecision run() { return {}; }
  static GateDecision ask_because(AskReason reason) { return {reason}; }
  bool runs() const { return !ask.has_value(); }
  bool operator==(const GateDecision&) const = default;
};

// One tool call as the gate, the reviewer and the approval card see it.
struct ToolCall {
  std::string tool_name;
  tool_policy::Classified classified;
  // The whole command of a "bash" call that will run. The summary shows at most its first 120
  // characters, but the user and the reviewer must judge everything that would run.
  std::optional<std::string> command;

  // The call with the command taken from a "bash" input (none when it restarts the session or
  // has no command text).
  static ToolCall of(std::string_view tool_name, const core::Json& input,
                     tool_policy::Classified classified);
};

// The least confidence at which the reviewer's "execute" lets a call run without asking.
inline constexpr double kExecuteConfidence = 0.7;

// Every rule of the gate that needs no reviewer, in order: the shared-workstation switch, then
// the permission mode. None means: ask the reviewer (smart mode, a call that is not a plain
// read and not flagged).
std::optional<GateDecision> decide_without_reviewer(const tool_policy::ToolMeta& meta,
                                                    bool shared_workstation, PermissionMode mode);

// The reviewer's answer as a decision: runs only for the choice "execute" at kExecuteConfidence
// or more; any other answer asks with SmartReview.
GateDecision decision_from_review(std::string_view choice, double confidence);

// The cloud reviewer: `judge(call)` is an awaitable giving an optional answer that has a
// `choice` text and a `confidence` number; no answer means the review was unavailable (signed
// out, network failure, bad status or body, time-out). The reviewer's context should carry
// `call.command` in full when it is set.
template <class J>
using ReviewAnswer =
    typename decltype(std::declval<J&>().judge(std::declval<const ToolCall&>()))::value_type;

template <class J>
concept GateJudge = requires(const ReviewAnswer<J>& answer) {
  {static_cast<bool>(answer)};
  {std::string_view(answer->choice)};
  {static_cast<double>(answer->confidence)};
};

}  // namespace approvals
