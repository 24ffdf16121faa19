// The working values of one run and the steps that share them: start, first message, loop,
// tool dispatch and handlers, end. Internal to the agent module.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "agent/perf.h"
#include "api/messages.h"
#include "rt/stop.h"
#include "run_report/ledger.h"
#include "run_report/outcome.h"
#include "storage/conversation.h"
#include "storage/saver.h"

namespace agent {

// The text every tool call gets when a stop kept it from running.
inline constexpr std::string_view kStoppedToolText =
    "The user stopped the task before this action ran.";

// Values of one reply's handling.
struct Turn {
  std::vector<api::ContentBlock> results;
  std::string text;
  std::optional<std::string> carried_question;
  std::optional<std::string> last_computer_call;
  bool denied = false;
  bool computer_failed = false;
  bool stopped = false;  // a stop ended the handling of the reply
  IterationPerf perf;
};

class RunDriver {
 public:
  RunDriver(Agent& agent, bridge::EventSink& events, RunRequest request, rt::StopToken stop)
      : agent_(agent),
        parts_(agent.parts_),
        events_(events),
        request_(std::move(request)),
        stop_(std::move(stop)) {}

  asio::awaitable<std::expected<void, AgentError>> run();

 private:
  // start
  asio::awaitable<std::expected<void, AgentError>> start();
  void open_conversation();
  void mark_running();
  asio::awaitable<void> prepare_background_browser();
  // Minimises the agent's window (a failure is logged) and starts the task's tab bookkeeping.
  asio::awaitable<void> hide_and_begin(browser::BrowserSession& client);
  // first message
  asio::awaitable<api::Message> first_message();
  asio::awaitable<std::optional<std::string>> initial_observation();
  asio::awaitable<std::vector<std::string>> context_parts();
  std::optional<std::string> known_blockers_part();
  asio::awaitable<std::optional<std::string>> session_context_part();
  // loop
  asio::awaitable<void> loop();
  asio::awaitable<bool> iteration();  // false: leave the loop
  asio::awaitable<void> handle_block(const api::ContentBlock& block, Turn& turn);
  void answer_unanswered(const std::vector<api::ContentBlock>& reply, Turn& turn);
  void append_tool_results(Turn& turn);
  // dispatch and handlers
  asio::awaitable<void> dispatch(const api::ContentBlock::ToolUse& call, Turn& turn);
  // False when the call's result is not for the run ledger to review (a computer call skipped
  // after a failed one, or one whose input could not be read).
  asio::awaitable<bool> run_handler(const api::ContentBlock::ToolUse& call, Turn& turn);
  asio::awaitable<void> review(const api::ContentBlock::ToolUse& call, Turn& turn);
  asio::awaitable<void> ask_user(const api::ContentBlock::ToolUse& call, Turn& turn);
  asio::awaitable<void> request_screen(const api::ContentBlock::ToolUse& call, Turn& turn);
  asio::awaitable<void> bash(const api::ContentBlock::ToolUse& call, Turn& turn);
  asio::awaitable<void> view_image(const api::ContentBlock::ToolUse& call, Turn& turn);
  asio::awaitable<void> element_tool(const api::ContentBlock::ToolUse& call, Turn& turn);
  asio::awaitable<void> speak(const api::ContentBlock::ToolUse& call, Turn& turn);
  asio::awaitable<void> browser_navigate(const api::ContentBlock::ToolUse& call, Turn& turn);
  asio::awaitable<void> workspace_tool(const api::ContentBlock::ToolUse& call, Turn& turn);
  // Captures the frame now, while it still shows the failed action's result; shrinking and the
  // upload run beside the run.
  asio::awaitable<void> failure_shot(std::string tool, run_report::ActionCategory category);
  // end
  asio::awaitable<void> finish();
  asio::awaitable<void> close_task_tabs();

  // helpers
  // False once the run's stop has come.
  bool is_running() const { return !stop_.stop_requested(); }
  bool browser_mode() const { return request_.mode == api::AgentMode::Browser; }
  void text_result(const api::ContentBlock::ToolUse& call, std::string text, Turn& turn);
  template <class T>
  asio::awaitable<std::expected<T, rt::Stopped>> unless_stopped(asio::awaitable<T> step);

  Agent& agent_;
  AgentParts& parts_;
  bridge::EventSink& events_;
  RunRequest request_;
  rt::StopToken stop_;

  bool voice_mode_ = false;
  bool auto_mode_ = false;
  std::unique_ptr<api::ModelCaller> model_;
  std::optional<marrowlight::MarrowlightTools> thread_tools_;
  storage::Conversation conversation_;
  // The account current when the run started: every save of the run goes to it.
  std::optional<std::string> account_;
  bool new_conversation_ = false;
  std::vector<api::Message> messages_;
  std::shared_ptr<voice::Speech> speech_;
  std::filesystem::path marker_path_;
  bool keep_going_ = true;
  std::size_t iterations_ = 0;
  std::optional<std::pair<run_report::RunOutcome, std::optional<std::string>>> pending_end_;
  std::optional<std::string> error_detail_;
  std::string final_text_;
  std::optional<std::string> screen_or_question_;
  std::size_t failure_shots_ = 0;
  bool had_tool_calls_ = false;
  bool repeat_stop_ = false;
  std::optional<run_report::RunLedger> ledger_;
  std::optional<storage::ConversationSaver> saver_;
  core::Clock::Instant loop_start_{};
};

template <class T>
asio::awaitable<std::expected<T, rt::Stopped>> RunDriver::unless_stopped(asio::awaitable<T> step) {
  return rt::unless_stopped(std::move(step), stop_);
}

// "/api/computer/threads/<id>/failure-shots" with the id encoded as one path segment.
std::string failure_shot_path(std::string_view conversation_id);
// {"category", "jpegBase64", "messageIndex", "tool"} in that (sorted) order.
std::string failure_shot_body(std::string_view category, std::string_view jpeg_base64,
                              std::size_t message_index, std::string_view tool);

}  // namespace agent
