/*
 * Adapts the shared approvals state to the tool gate a run uses, in two steps. gate() decides
 * whether a call may run at once, consulting the backend's decider through a small judge adapter.
 * If it may not, the verdict carries the reason as an int, which the caller passes back to
 * request() to ask the user. Nothing about the call is remembered between the steps, so both must
 * be given the same tool name, input and classification.
 */
#include "agent/services.h"

#include "decide/decider.h"

namespace agent {

namespace asio = boost::asio;

namespace {

// The decider as the gate's judge.
struct DeciderJudge {
  // Borrowed from the gate that creates the judge, so that gate must stay alive until the awaited
  // decision is in.
  const decide::Decider& decider;
  asio::awaitable<std::optional<decide::Decision>> judge(const approvals::ToolCall& call) {
    auto judging = decider.judge(call.tool_name, call.classified, call.command);
    co_return co_await std::move(judging);
  }
};

// Approval events on the run's sink; a failed emit is ignored.
class SinkApprovalEvents final : public approvals::ApprovalEvents {
 public:
  explicit SinkApprovalEvents(bridge::EventSink& events) : events_(events) {}
  void requested(const approvals::ApprovalRequest& request) override {
    (void)events_.emit(approvals::kApprovalRequestEvent, request.to_json());
  }
  void resolved(std::string_view id) override {
    (void)events_.emit(approvals::kApprovalResolvedEvent, core::Json(std::string(id)));
  }

 private:
  bridge::EventSink& events_;
};

class ApprovalsGate final : public approvals::ToolGate {
 public:
  ApprovalsGate(std::shared_ptr<approvals::Approvals> approvals,
                std::shared_ptr<backend::Backend> backend)
      : approvals_(std::move(approvals)), decider_(std::move(backend)) {}

  bool auto_mode() const override { return approvals_->mode() == approvals::PermissionMode::auto_; }
  asio::awaitable<approvals::GateVerdict> gate(std::string_view tool_name, const core::Json& input,
                                               const tool_policy::Classified& classified) override {
    approvals::ToolCall call = approvals::ToolCall::of(tool_name, input, classified);
    DeciderJudge judge{decider_};
    auto gating = approvals_->gate(judge, call);
    approvals::GateDecision decision = co_await std::move(gating);
    // The 0 is a filler for calls that run. Otherwise the ask reason is dereferenced unchecked,
    // which relies on a decision that does not run carrying one.
    if (decision.runs()) co_return approvals::GateVerdict{true, 0};
    co_return approvals::GateVerdict{false, static_cast<int>(*decision.ask)};
  }
  asio::awaitable<bool> request(bridge::EventSink& events, std::string_view tool_name,
                                const core::Json& input, const tool_policy::Classified& classified,
                                approvals::GateVerdict verdict) override {
    approvals::ToolCall call = approvals::ToolCall::of(tool_name, input, classified);
    // Lives in this coroutine's frame, so it remains valid while the answer is awaited; the sink
    // it refers to must too.
    SinkApprovalEvents announcer(events);
    auto asking =
        approvals_->request(announcer, call, static_cast<approvals::AskReason>(verdict.ask_kind));
    approvals::Answer answer = co_await std::move(asking);
    // Any answer other than approved counts as a refusal.
    co_return answer == approvals::Answer::approved;
  }

 private:
  std::shared_ptr<approvals::Approvals> approvals_;
  decide::Decider decider_;
};

}  // namespace

std::shared_ptr<approvals::ToolGate> approvals_gate(std::shared_ptr<approvals::Approvals> approvals,
                                                    std::shared_ptr<backend::Backend> backend) {
  return std::make_shared<ApprovalsGate>(std::move(approvals), std::move(backend));
}

}  // namespace agent
