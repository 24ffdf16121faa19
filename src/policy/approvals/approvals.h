// The approval state of the program: the account's permission mode, the gate every tool call
// passes, and the approval requests waiting for the user's answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "approvals/events.h"
#include "approvals/gate.h"
#include "approvals/permission_mode.h"
#include "approvals/shared_workstation.h"
#include "rt/channel.h"

namespace approvals {

enum class Answer { approved, denied };

class Approvals : public std::enable_shared_from_this<Approvals> {
 public:
  // Reads the mode from `mode_file` (smart when missing or unreadable); no request is pending.
  static std::shared_ptr<Approvals> load(std::filesystem::path mode_file);

  PermissionMode mode() const;
  std::filesystem::path mode_file() const;

  // Writes the file first and only then adopts the mode, so memory never claims a mode the
  // account does not hold. The system's error text on failure.
  std::expected<void, std::string> set_mode(PermissionMode mode);

  // Points the state at another account's file. With `reset` (one signed-in account replaced by
  // another) the new account starts in smart mode and smart is written to its file; otherwise
  // the file's own mode is read.
  void rescope(std::filesystem::path mode_file, bool reset);

  // Decides whether the call runs or the user is asked. Consults `judge` only in smart mode for
  // calls that are not plain reads or flagged; the shared-workstation switch is read now.
  template <GateJudge J>
  boost::asio::awaitable<GateDecision> gate(J& judge, const ToolCall& call) {
    if (auto decided =
            decide_without_reviewer(call.classified.meta, shared_workstation_enabled(), mode())) {
      co_return *decided;
    }
    auto answer = co_await judge.judge(call);
    if (!answer) co_return GateDecision::ask_because(AskReason::ReviewUnavailable);
    co_return decision_from_review(answer->choice, static_cast<double>(answer->confidence));
  }

  // Opens an approval request: announces it through `events` and waits, without a time-out, for
  // resolve(). An abandoned channel counts as denied. However the wait ends (answered, or the
  // await cancelled because the run stopped), the request leaves the pending map and `events`
  // reports it resolved, exactly once.
  boost::asio::awaitable<Answer> request(ApprovalEvents& events, const ToolCall& call,
                                         AskReason reason);

  // The user's answer to a pending request. True only when the id was pending and its request
  // was still waiting; an unknown or already answered id changes nothing.
  bool resolve(std::string_view id, bool allow);

  explicit Approvals(std::filesystem::path mode_file, PermissionMode mode)
      : mode_file_(std::move(mode_file)), mode_(mode) {}

 private:
  friend class PendingRequest;
  void forget(const std::string& id);

  mutable std::mutex path_mutex_;
  std::filesystem::path mode_file_;
  mutable std::mutex mode_mutex_;
  PermissionMode mode_;
  std::mutex pending_mutex_;
  std::map<std::string, rt::OneshotSender<bool>, std::less<>> pending_;
};

}  // namespace approvals
