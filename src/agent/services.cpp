/*
 * Connects the approvals state, the decider and the bash executor to the interfaces a run calls. A
 * tool call goes to `gate` first; when it may not run, the verdict carries the reason as a number,
 * and the caller passes that verdict to `request`, which waits for the user's answer. Both build
 * the same kind of approvals::ToolCall from the same arguments. Shell commands go through one
 * executor per shell object.
 */
#include "agent/services.h"

#include "bash/executor.h"
#include "decide/decider.h"
#include "rt/stop.h"

namespace agent {

namespace {

// The decider as the gate's judge.
struct DeciderJudge {
  // Borrowed from the gate that makes this judge, so a judge must not outlive its gate.
  const decide::Decider& decider;
  asio::awaitable<std::optional<decide::Decision>> judge(const approvals::ToolCall& call) {
    auto judging = decider.judge(call.tool_name, call.classified);
    co_return co_await std::move(judging);
  }
};

// Approval events on the run's sink; a failed emit is ignored.
class SinkApprovalEvents final : public approvals::ApprovalEvents {
 public:
  // Keeps a reference only, so the sink must live as long as this object.
  explicit SinkApprovalEvents(app::EventSink& events) : events_(events) {}
  void requested(const approvals::ApprovalRequest& request) override {
    (void)events_.emit(approvals::kApprovalRequestEvent, request.to_json());
  }
  void resolved(std::string_view id) override {
    (void)events_.emit(approvals::kApprovalResolvedEvent, core::Json(std::string(id)));
  }

 private:
  app::EventSink& events_;
};

class ApprovalsGate final : public ToolGate {
 public:
  ApprovalsGate(std::shared_ptr<approvals::Approvals> approvals,
                std::shared_ptr<backend::Backend> backend)
      : approvals_(std::move(approvals)), decider_(std::move(backend)) {}

  bool auto_mode() const override { return approvals_->mode() == approvals::PermissionMode::auto_; }
  asio::awaitable<GateVerdict> gate(std::string_view tool_name, const core::Json& input,
                                    const tool_policy::Classified& classified) override {
    approvals::ToolCall call = approvals::ToolCall::of(tool_name, input, classified);
    // The judge and the call are locals of this coroutine and so stay alive across the co_await
    // below, while the gating may still refer to them.
    DeciderJudge judge{decider_};
    auto gating = approvals_->gate(judge, call);
    approvals::GateDecision decision = co_await std::move(gating);
    if (decision.runs()) co_return GateVerdict{true, 0};
    // A decision that does not run must hold a reason, since `ask` is dereferenced unchecked. The
    // cast keeps approvals types out of GateVerdict; `request` casts the number back, so it must
    // arrive there unchanged.
    co_return GateVerdict{false, static_cast<int>(*decision.ask)};
  }
  asio::awaitable<bool> request(app::EventSink& events, std::string_view tool_name,
                                const core::Json& input, const tool_policy::Classified& classified,
                                GateVerdict verdict) override {
    approvals::ToolCall call = approvals::ToolCall::of(tool_name, input, classified);
    // Declared before the wait and destroyed after it, so events raised while the user decides
    // still find their sink.
    SinkApprovalEvents announcer(events);
    auto asking =
        approvals_->request(announcer, call, static_cast<approvals::AskReason>(verdict.ask_kind));
    approvals::Answer answer = co_await std::move(asking);
    // Only an explicit approval lets the call run; any other answer counts as a denial.
    co_return answer == approvals::Answer::approved;
  }

 private:
  std::shared_ptr<approvals::Approvals> approvals_;
  decide::Decider decider_;
};

class BashShell final : public Shell {
 public:
  asio::awaitable<std::expected<ShellOutput, std::string>> execute(std::string command,
                                                                   rt::StopToken stop) override {
    auto executing = executor_.execute(std::move(command), std::move(stop));
    bash::ExecuteResult result = co_await std::move(executing);
    if (!result) co_return std::unexpected(result.error().display());
    // The exit code travels beside the text and is not turned into an error here, so a caller must
    // look at it to notice a command that failed by its code.
    co_return ShellOutput{result->to_string(), result->exit_code};
  }
  void restart() override { executor_.restart(); }

 private:
  // Kept between calls, so `restart` acts on the same executor that ran the earlier commands.
  bash::BashExecutor executor_;
};

}  // namespace

std::shared_ptr<ToolGate> approvals_gate(std::shared_ptr<approvals::Approvals> approvals,
                                         std::shared_ptr<backend::Backend> backend) {
  return std::make_shared<ApprovalsGate>(std::move(approvals), std::move(backend));
}

std::shared_ptr<Shell> bash_shell() {
  return std::make_shared<BashShell>();
}

}  // namespace agent
