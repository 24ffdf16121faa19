/*
 * Turns a classified tool call into one of three results: run, ask the user, or undecided.
 * ToolCall::of builds what is judged; decide_without_reviewer applies the fixed rules, and only
 * when it returns none is a reviewer's answer needed, which decision_from_review maps to run or
 * ask. Nothing here keeps state, so the same input gives the same decision.
 */
#include "approvals/gate.h"

#include "bash/input.h"

namespace approvals {

using tool_policy::Risk;

std::string_view ask_reason_text(AskReason reason) {
  switch (reason) {
    case AskReason::SmartReview:
      return "Smart review flagged this for your review";
    case AskReason::ReviewUnavailable:
      return "Couldn't verify this action remotely, so asking first";
    case AskReason::EveryAction:
      return "You asked to review every action";
    case AskReason::ModelFlagged:
      return "The model flagged something unusual on screen, so asking first";
    case AskReason::RiskyCommand:
      return "This command could change or delete things on your computer, so asking first";
  }
  return "";
}

ToolCall ToolCall::of(std::string_view tool_name, const core::Json& input,
                      tool_policy::Classified classified) {
  ToolCall call{std::string(tool_name), std::move(classified), std::nullopt};
  if (tool_name == "bash") {
    bash::BashInput read = bash::read_bash_input(input);
    // With {"command":"ls","restart":true} the restart wins and the command stays unset.
    if (!read.restart) call.command = std::move(read.command);
  }
  return call;
}

std::optional<GateDecision> decide_without_reviewer(const tool_policy::ToolMeta& meta,
                                                    bool shared_workstation, PermissionMode mode) {
  const bool plain_read = meta.risk == Risk::read && meta.sensitive.empty();
  const AskReason flagged =
      meta.risk == Risk::shell ? AskReason::RiskyCommand : AskReason::ModelFlagged;
  if (shared_workstation) {
    // The flag is tested before the plain read, so a read that must be asked about does not slip
    // through.
    if (meta.must_ask) return GateDecision::ask_because(flagged);
    if (plain_read) return GateDecision::run();
    return GateDecision::ask_because(AskReason::EveryAction);
  }
  // In auto mode the shell's hard blocks still refuse the worst commands.
  if (mode == PermissionMode::auto_ && meta.risk == Risk::shell) return GateDecision::run();
  // Shell calls in auto mode have already returned, so a flagged shell call gets here only in the
  // other two modes.
  if (meta.must_ask) return GateDecision::ask_because(flagged);
  if (mode == PermissionMode::auto_) return GateDecision::run();
  if (plain_read) return GateDecision::run();
  if (mode == PermissionMode::ask_every_action) {
    return GateDecision::ask_because(AskReason::EveryAction);
  }
  return std::nullopt;
}

GateDecision decision_from_review(std::string_view choice, double confidence) {
  // A confidence of 0.7 runs and 0.69 asks; a NaN fails the comparison and asks too.
  if (choice == "execute" && confidence >= kExecuteConfidence) return GateDecision::run();
  return GateDecision::ask_because(AskReason::SmartReview);
}

}  // namespace approvals
