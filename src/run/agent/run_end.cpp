// The end of every run that passed its start: outcome and summary (with a wrap-up call for a run
// cut short), the closing events, the running marker, the saved conversation and tidied tabs.
#include <fmt/core.h>

#include "agent/run_driver.h"
#include "agent/wrap_up.h"
#include "agent_events/events.h"
#include "core/log.h"
#include "rt/channel.h"
#include "run_report/interrupted_run.h"
#include "run_report/summary.h"

namespace agent {

namespace {

// The wrap-up's model call through the run's client; its stream events go nowhere.
class WrapUpThroughRun final : public WrapUpModel {
 public:
  // Keeps only a reference, so the model must outlive this object; finish() makes it as a local
  // around the run's own client.
  explicit WrapUpThroughRun(api::ModelCaller& model) : model_(model) {}
  asio::awaitable<std::expected<std::vector<api::ContentBlock>, std::string>> send(
      std::vector<api::Message> messages, bool browser_mode) override {
    auto [sender, receiver] = rt::channel<api::StreamEvent>();
    // Closed before the call starts, as no forwarder will read from this channel.
    receiver.close();
    auto calling =
        model_.send(std::move(messages), std::move(sender),
                    browser_mode ? api::AgentMode::Browser : api::AgentMode::Computer, false);
    auto result = co_await std::move(calling);
    // The wrap-up needs only a text for a failure, so the ApiError is reduced to its display form.
    if (!result) co_return std::unexpected(result.error().display());
    co_return std::move(result->blocks);
  }

 private:
  api::ModelCaller& model_;
};

}  // namespace

// Settles the outcome first, since the summary, the saved record and the events all depend on it.
// The conversation is saved after the outcome is stored in it, and "agent:stopped" goes out only
// after the flush.
asio::awaitable<void> RunDriver::finish() {
  using run_report::RunOutcome;
  RunOutcome outcome = RunOutcome::Completed;
  std::optional<std::string> reason;
  // A stop outranks a recorded end: a run that had just set Completed is still reported as
  // Stopped. With keep_going_ false, pending_end_ is used if there is one, and Stopped if not.
  if (keep_going_ && !is_running()) {
    core::log("agent", "Stopped by user");
    outcome = RunOutcome::Stopped;
  } else if (pending_end_) {
    outcome = pending_end_->first;
    reason = pending_end_->second;
  } else if (!keep_going_) {
    // had_tool_calls_ matters here: the limit counts as StepLimit only when the last reply handled
    // still called tools.
    outcome = RunOutcome::Stopped;
  } else if (had_tool_calls_ && iterations_ >= parts_.limits.max_iterations) {
    outcome = RunOutcome::StepLimit;
  }

  const auto& writes = ledger_->writes();
  std::string summary;
  switch (outcome) {
    case RunOutcome::Completed:
    case RunOutcome::Partial:
    case RunOutcome::NeedsUser:
      // Not sent as a "response" event, because handle_block() already showed these texts one by
      // one.
      summary = final_text_;
      break;
    case RunOutcome::Blocked:
    case RunOutcome::StepLimit: {
      WrapUpThroughRun model(*model_);
      auto wrapping = wrap_up(model, messages_, conversation_, outcome, reason, browser_mode(),
                              *agent_.clock_, parts_.limits.wrap_up_timeout);
      // The wrap-up is itself raced against the stop and has its own timeout, so it cannot hold up
      // the end for long.
      auto wrapped = co_await unless_stopped(std::move(wrapping));
      // The outer layer is a stop, the inner one the wrap-up's own result; if either is missing,
      // the fallback built from the ledger's writes is used.
      if (wrapped && *wrapped) {
        summary = std::move(**wrapped);
      } else {
        summary = run_report::fallback_summary(outcome, reason, writes);
      }
      agent_events::emit_full(events_, "response", summary);
      break;
    }
    case RunOutcome::Stopped:
    case RunOutcome::Error:
      summary = run_report::fallback_summary(outcome, reason, writes);
      // Shown only when the run wrote something; the summary still goes into the record and the
      // run-ended event.
      if (!writes.empty()) agent_events::emit_full(events_, "response", summary);
      break;
  }

  core::log("agent", "{}", run_report::run_ended_log_text(outcome, reason, writes.size()));
  std::string short_summary = run_report::truncate_summary(summary);
  conversation_.run_outcome =
      storage::RunOutcomeRecord{std::string(run_report::wire_name(outcome)), reason, short_summary};

  run_report::RunEnded ended;
  ended.conversation_id = conversation_.id;
  ended.outcome = outcome;
  ended.reason = reason;
  ended.summary = short_summary;
  ended.writes = writes;
  (void)events_.emit(run_report::kRunEndedEvent, run_report::to_json(ended));

  if (error_detail_) {
    agent_events::emit_full(events_, "error", *error_detail_);
  } else {
    agent_events::emit_full(events_, "finished",
                            outcome == RunOutcome::Stopped ? "Stopped" : "Task completed");
  }

  // The release order lets a thread that reads false with acquire also see what this run wrote
  // before it.
  parts_.running->store(false, std::memory_order_release);
  run_report::clear_running(marker_path_);

  // A run whose first reply called no tool (or that failed or was stopped before one) has not
  // been titled yet.
  conversation_.auto_title();
  saver_->save(conversation_);
  core::log(
      "agent", "Saving conversation {} ({} msgs, {} input, {} output tokens, {}ms total)",
      conversation_.id, conversation_.messages.size(), conversation_.total_input_tokens,
      conversation_.total_output_tokens,
      std::chrono::duration_cast<std::chrono::milliseconds>(agent_.clock_->now() - loop_start_)
          .count());

  co_await close_task_tabs();
  // Consumes the saver, so no save may follow. Awaiting it here puts the saver's work before the
  // closing events.
  co_await std::move(*saver_).flush();

  (void)events_.emit("agent:stopped", core::Json(nullptr));
  if (request_.mode == api::AgentMode::Computer)
    (void)events_.emit("border:hide", core::Json(nullptr));
}

// Takes the same lock as browser_navigate(), so it waits for a tool call that still holds the
// client. A failure is only logged, as the outcome has already been reported.
asio::awaitable<void> RunDriver::close_task_tabs() {
  browser::BrowserSlot& slot = *parts_.browser;
  auto guard = co_await slot.mutex.lock();
  if (!slot.client) co_return;
  auto closed = co_await slot.client->end_task();
  if (!closed) {
    core::log("agent", "Could not tidy the background browser: {}", closed.error());
  } else if (*closed > 0) {
    core::log("agent", "Closed {} tab(s) the task opened", *closed);
  }
}

}  // namespace agent
