// The model and tool loop: one streamed reply per iteration, every tool call of it dispatched in
// order, the results sent back, until the model stops calling tools or the run is cut short.
#include <fmt/core.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "agent/run_driver.h"
#include "agent_events/events.h"
#include "core/log.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "run_report/summary.h"
#include "ui_tools/compaction.h"

namespace agent {

namespace {

// Turns the model's live events into "agent-stream" events until the call releases its sender.
asio::awaitable<void> forward_stream(bridge::EventSink& events,
                                     rt::Receiver<api::StreamEvent> receiver) {
  // Sends events one at a time in the order received, so text pieces reach the front end in the
  // order the model wrote them.
  for (;;) {
    std::optional<api::StreamEvent> event = co_await receiver.receive();
    if (!event) break;
    core::Json payload = core::Json::object();
    if (auto* text = event->get_if<api::StreamEvent::TextDelta>()) {
      payload["text"] = text->text;
      payload["type"] = "text_delta";
    } else if (auto* thinking = event->get_if<api::StreamEvent::ThinkingDelta>()) {
      payload["text"] = thinking->text;
      payload["type"] = "thinking_delta";
    } else if (auto* tool = event->get_if<api::StreamEvent::ToolStart>()) {
      payload["name"] = tool->name;
      payload["type"] = "tool_start";
    } else {
      // Other kinds of event are dropped, so no payload goes out without a "type".
      continue;
    }
    (void)events.emit("agent-stream", payload);
  }
}

// The model call with its forwarder beside it; ends when both have.
asio::awaitable<std::expected<api::ApiResult, api::ApiError>> call_and_forward(
    asio::awaitable<std::expected<api::ApiResult, api::ApiError>> calling,
    asio::awaitable<void> forwarding) {
  using namespace asio::experimental::awaitable_operators;
  // The && operator waits for both sides and, as the forwarder returns nothing, yields the call's
  // result alone. An ApiError is a value and not an exception, so it does not cancel the
  // forwarder, which still passes on what was queued.
  co_return co_await (std::move(calling) && std::move(forwarding));
}

// The timing line carries its own "[perf] " prefix.
void print_perf(const IterationPerf& perf) {
  std::string line = perf.log_line();
  constexpr std::string_view kPrefix = "[perf] ";
  // The "perf" tag is already given to core::log, so "[perf] iter=3 ..." is logged as "iter=3 ..."
  // under that tag.
  if (line.starts_with(kPrefix)) line.erase(0, kPrefix.size());
  core::log("perf", "{}", line);
}

// Gives the short reason stored with an Error outcome. The order decides: a request failure is
// "network" before sign-in is looked at, and whatever is left is "api".
std::string reason_for(const api::ApiError& error) {
  if (error.get_if<api::ApiError::Request>()) return "network";
  if (error.is_not_signed_in()) return "not_signed_in";
  return "api";
}

}  // namespace

// Tests the three conditions before each iteration. With max_iterations at 3, the third runs
// because iterations_ is still 2, and the next test, 3 >= 3, leaves. finish() then works out from
// the shared members why the loop ended.
asio::awaitable<void> RunDriver::loop() {
  for (;;) {
    if (!keep_going_ || !is_running() || iterations_ >= parts_.limits.max_iterations) co_return;
    bool go_on = co_await iteration();
    if (!go_on) co_return;
  }
}

// One model call and the handling of its reply. It returns true only when tool results were added
// to the history for the model to read next; a stop, an API error, a reply without tool calls or
// repeated actions return false.
asio::awaitable<bool> RunDriver::iteration() {
  // Counted before the call, so an iteration that fails or is stopped counts as well.
  ++iterations_;
  core::log("agent", "Iteration {}", iterations_);
  Turn turn;
  turn.perf.iteration = iterations_;
  turn.perf.elapsed = agent_.clock_->now() - loop_start_;
  core::log("agent", "Calling Marrowlight model proxy (streaming)...");

  // The forwarder runs beside the call and ends once the call has released its sender, so every
  // "agent-stream" event of the reply goes out before anything the blocks cause. A stop that
  // wins cancels both: nothing still queued is shown after the run has stopped.
  auto [sender, receiver] = rt::channel<api::StreamEvent>();
  // Awaitables are built before they are awaited: g++ 12 destroys a co_await's temporaries twice.
  auto forwarding = forward_stream(events_, std::move(receiver));
  // The sender is moved into the call and no copy stays here. One left behind would keep the
  // channel open, the forwarder would wait for ever and the joined await would not end.
  auto calling = model_->send(messages_, std::move(sender), request_.mode, voice_mode_);
  auto both = call_and_forward(std::move(calling), std::move(forwarding));
  auto called = co_await unless_stopped(std::move(both));
  // A stop here drops the partial reply: nothing has been added to messages_ or conversation_ yet.
  // finish() sees the stop through is_running().
  if (!called) {
    core::log("agent", "Stopped during model stream");
    co_return false;
  }
  // The outer layer was the stop; this one is the call's own failure.
  if (!*called) {
    const api::ApiError& error = called->error();
    core::log("agent", "API error: {}", error.debug());
    if (error.is_not_signed_in() && parts_.backend) parts_.backend->handle_unauthorized(events_);
    pending_end_ = {run_report::RunOutcome::Error, reason_for(error)};
    // With this set, finish() sends an "error" event in place of "finished".
    error_detail_ = error.display();
    co_return false;
  }
  api::ApiResult result = std::move(**called);
  core::log("agent", "API streaming response complete, {} blocks, usage: {}", result.blocks.size(),
            api::debug_string(result.token_usage));
  turn.perf.body_bytes = result.body_bytes;
  turn.perf.headers = result.headers_at;
  turn.perf.first_event = result.first_event_at;
  turn.perf.first_tool = result.first_tool_at;
  turn.perf.stream_end = result.stream_end_at;
  turn.perf.input_tokens = result.token_usage.input_tokens;
  turn.perf.output_tokens = result.token_usage.output_tokens;
  turn.perf.cache_creation_input_tokens = result.token_usage.cache_creation_input_tokens;
  turn.perf.cache_read_input_tokens = result.token_usage.cache_read_input_tokens;
  // The clock starts before the blocks are walked, so perf.tools covers the handling of the whole
  // reply, texts included.
  auto actions_start = agent_.clock_->now();
  // Each match overwrites the one before, so the last stays: computer A, bash B, computer C leaves
  // C. It is done ahead of the handling so that the id is known before any call runs.
  for (const auto& block : result.blocks) {
    if (auto* use = block.get_if<api::ContentBlock::ToolUse>(); use && use->name == "computer") {
      turn.last_computer_call = use->id;
    }
  }

  api::Message reply{"assistant", result.blocks};
  // Copied here and moved into conversation_ next, so the order matters. There are two lists
  // because messages_ is compacted for the model, while the conversation keeps its own copy.
  messages_.push_back(reply);
  conversation_.messages.push_back(std::move(reply));
  conversation_.updated_at = storage::unix_seconds(*agent_.clock_);
  conversation_.add_usage(result.token_usage, request_.model, *agent_.clock_);

  // Moves an earlier question into this turn and empties the member. Reply 1 calls ask_user() and
  // sets it; reply 2 takes it here and, having no tool call, ends the run as NeedsUser.
  turn.carried_question = std::exchange(screen_or_question_, std::nullopt);
  core::log("agent", "{}", agent_events::response_blocks_log_text(result.blocks));

  for (const auto& block : result.blocks) {
    // Tested before every block, so after a stop neither later calls nor later texts are handled.
    if (turn.stopped || !is_running()) {
      turn.stopped = true;
      break;
    }
    co_await handle_block(block, turn);
  }
  (void)events_.emit("agent:message", core::Json(nullptr));

  // is_running() is asked again because the stop may have come during the last block, after the
  // loop's final test.
  if (turn.stopped || !is_running()) {
    // The model protocol needs an answer to every call: the ones a stop skipped say so.
    answer_unanswered(result.blocks, turn);
    // A reply without tool calls has nothing to answer, so no empty user message is added;
    // finish() still saves the conversation.
    if (!turn.results.empty()) append_tool_results(turn);
    co_return false;
  }

  turn.perf.tools = agent_.clock_->now() - actions_start;
  // Must be set before append_tool_results() moves the results out. finish() needs it to tell a
  // run cut off at the step limit.
  had_tool_calls_ = !turn.results.empty();

  if (turn.results.empty()) {
    print_perf(turn.perf);
    core::log("agent", "No tool calls, task complete");
    final_text_ = turn.text;
    // The first match wins: a question carried over from the earlier reply, then one recorded
    // during this reply, then a final text that reports unfinished work, and otherwise Completed.
    if (turn.carried_question) {
      pending_end_ = {run_report::RunOutcome::NeedsUser, turn.carried_question};
    } else if (screen_or_question_) {
      pending_end_ = {run_report::RunOutcome::NeedsUser, std::exchange(screen_or_question_, {})};
    } else if (run_report::reports_unfinished_work(final_text_)) {
      pending_end_ = {run_report::RunOutcome::Partial, std::nullopt};
    } else {
      pending_end_ = {run_report::RunOutcome::Completed, std::nullopt};
    }
    co_return false;
  }

  append_tool_results(turn);
  // Printed after the append because that step fills in perf.save; printed earlier, the line would
  // show save=0ms.
  print_perf(turn.perf);

  // Tested after the append, so the last calls have their answers in the history and in the saved
  // conversation.
  if (repeat_stop_) {
    core::log("agent", "Stopping: the same action kept repeating");
    co_return false;
  }
  co_return true;
}

// Matches calls to results by id. For calls a, b and c with a stop during b that left no result, a
// keeps its own and b and c get kStoppedToolText. It must run before append_tool_results(), which
// empties turn.results.
void RunDriver::answer_unanswered(const std::vector<api::ContentBlock>& reply, Turn& turn) {
  for (const auto& block : reply) {
    auto* use = block.get_if<api::ContentBlock::ToolUse>();
    // Server tool calls are a different block type, so they are passed over and get no answer
    // here.
    if (!use) continue;
    bool answered = false;
    for (const auto& result : turn.results) {
      auto* r = result.get_if<api::ContentBlock::ToolResult>();
      if (r && r->tool_use_id == use->id) answered = true;
    }
    if (!answered)
      turn.results.push_back(
          agent_events::text_tool_result(use->id, std::string(kStoppedToolText)));
  }
}

// Sends the turn's results back as one user message, which is how the model protocol carries them.
// It moves turn.results out, so nothing may read them afterwards.
void RunDriver::append_tool_results(Turn& turn) {
  api::Message results{"user", std::move(turn.results)};
  messages_.push_back(results);
  // Works on messages_ alone, and after the push, so the newest results are there when it decides
  // what is stale.
  ui_tools::compact_stale_observations(messages_);
  conversation_.messages.push_back(std::move(results));
  conversation_.updated_at = storage::unix_seconds(*agent_.clock_);
  conversation_.auto_title();
  // Times only the save() call; finish() later awaits the saver's flush().
  auto began = agent_.clock_->now();
  saver_->save(conversation_);
  turn.perf.save = agent_.clock_->now() - began;
}

// Shows each block to the front end, and only a ToolUse leads to dispatch(). A reply with just
// text and server tools therefore leaves turn.results empty and ends the run.
asio::awaitable<void> RunDriver::handle_block(const api::ContentBlock& block, Turn& turn) {
  // Block contents are model text and tool inputs: the log gets kinds and sizes only.
  core::log("agent", "Processing block: {}", agent_events::block_label(block));
  if (auto* text = block.get_if<api::ContentBlock::Text>()) {
    core::log("agent", "Text: {} bytes", text->text.size());
    agent_events::emit_full(events_, "response", text->text);
    // Joins text blocks with a blank line: "A" and "B" become "A\n\nB", with nothing before the
    // first. The whole becomes final_text_ and so the summary of a completed run.
    if (!turn.text.empty()) turn.text += "\n\n";
    turn.text += text->text;
  } else if (auto* thinking = block.get_if<api::ContentBlock::Thinking>()) {
    core::log("agent", "Thinking ({} chars)", thinking->thinking.size());
    agent_events::emit_full(events_, "thinking", thinking->thinking);
  } else if (auto* server = block.get_if<api::ContentBlock::ServerToolUse>()) {
    core::log("agent", "Server tool use: {}", server->name);
    agent_events::emit_tool(events_, server->name, server->input);
  } else if (block.get_if<api::ContentBlock::WebSearchToolResult>()) {
    core::log("agent", "Web search tool result received");
    // A fixed line is shown instead of the content, which stays in the reply already stored in the
    // history.
    agent_events::emit_full(events_, "web_result", "Web search complete");
  } else if (block.get_if<api::ContentBlock::WebFetchToolResult>()) {
    core::log("agent", "Web fetch tool result received");
    agent_events::emit_full(events_, "web_result", "Web fetch complete");
  } else if (auto* use = block.get_if<api::ContentBlock::ToolUse>()) {
    // Awaited in place, so the calls of a reply run one after another and each can rely on the
    // effects of those before it.
    co_await dispatch(*use, turn);
  }
}

}  // namespace agent
